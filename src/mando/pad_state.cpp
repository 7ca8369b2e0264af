#include "mando/pad_state.hpp"

#include <algorithm>
#include <bit>

namespace quorrel {

std::optional<Boton> boton_de_nombre(std::string_view nombre) {
  for (std::size_t i = 0; i < NUM_BOTONES; ++i) {
    if (NOMBRES_BOTONES[i] == nombre) return static_cast<Boton>(i);
  }
  return std::nullopt;
}

Botones Botones::de_nombres(const std::vector<std::string>& nombres) {
  Botones b;
  for (const auto& n : nombres) {
    if (auto boton = boton_de_nombre(n)) b.poner(*boton);
  }
  return b;
}

bool Botones::contiene(std::string_view nombre) const {
  auto b = boton_de_nombre(nombre);
  return b && contiene(*b);
}

int Botones::cuantos() const { return std::popcount(_bits); }

std::vector<std::string> Botones::nombres() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < NUM_BOTONES; ++i) {
    if (contiene(static_cast<Boton>(i))) out.emplace_back(NOMBRES_BOTONES[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorrel
