#pragma once
// Stands for another system's header found on a pure room's include path.
typedef unsigned long DWORD;
