#pragma once
// A room header that reaches the system: whoever includes it does too.
#include <unistd.h>
