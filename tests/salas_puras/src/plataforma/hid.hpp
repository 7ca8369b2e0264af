#pragma once

namespace quorrel::plataforma {
int abrir_hid();
}  // namespace quorrel::plataforma
