#pragma once
// The host's half of the recorded chain session: the recording quorrel made inside the guest
// (`--grabar`), brought out on the console (traspaso.hpp), replayed here with quorrel-sim and
// compared with the frames the game side read from the virtual pad's event nodes.

#include <filesystem>
#include <string>
#include <vector>

namespace quorrel::kernel {

// Checks with GoogleTest's assertions: the recording arrived whole and complete, it replays
// without an error, and the frames the replay gives, as the kernel's driver turns the virtual
// pad's report into events, are the game side's, in order and exactly. The folder is rebuilt
// under `trabajo` (kept for a look afterwards); `bin` holds quorrel-sim.
void comprobar_sesion_grabada(const std::vector<std::string>& consola, const std::string& caso,
                              const std::filesystem::path& trabajo, const std::filesystem::path& bin);

}  // namespace quorrel::kernel
