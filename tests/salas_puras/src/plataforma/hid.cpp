#include "plataforma/hid.hpp"

#include <fcntl.h>

namespace quorrel::plataforma {
int abrir_hid() { return ::open("/dev/null", O_RDONLY); }
}  // namespace quorrel::plataforma
