#pragma once
// A backend's own header: the seam's users do not see it.
namespace quorrel::plataforma {
int descriptor_hidraw();
}  // namespace quorrel::plataforma
