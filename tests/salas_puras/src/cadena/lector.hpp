#pragma once

namespace quorrel {
int leer_mando();
}  // namespace quorrel
