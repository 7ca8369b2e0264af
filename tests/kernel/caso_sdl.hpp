#pragma once
// The kernel test case of a game that reads its controller through SDL2: the chain running
// (stand-in -> quorrel -> virtual pad), the game run once through each of SDL's paths.

namespace quorrel::kernel {

// Prints its findings as "QK INFO sdl", "QK FALLO sdl" and the verdict "QK CASO sdl"; true when
// every check passed.
bool caso_sdl();

}  // namespace quorrel::kernel
