#include "mantenimiento/version.hpp"

#include <algorithm>

#include "comun/texto.hpp"
#include "mantenimiento/version_texto.hpp"

namespace quorrel {

namespace version_interno {

std::optional<long long> numero_entero(std::string_view pieza) {
  pieza = recortar(pieza);
  bool negativo = false;
  if (!pieza.empty() && (pieza.front() == '+' || pieza.front() == '-')) {
    negativo = pieza.front() == '-';
    pieza.remove_prefix(1);
  }
  if (pieza.empty()) return std::nullopt;
  constexpr long long TOPE = 999'999'999'999'999'999LL;  // saturates, keeps the order of huge pieces
  long long valor = 0;
  for (char c : pieza) {
    if (c < '0' || c > '9') return std::nullopt;
    if (valor < TOPE / 10) {
      valor = valor * 10 + (c - '0');
    } else {
      valor = TOPE;
    }
  }
  return negativo ? -valor : valor;
}

std::vector<std::string_view> partir(std::string_view texto, char sep) {
  std::vector<std::string_view> piezas;
  std::size_t inicio = 0;
  while (true) {
    auto fin = texto.find(sep, inicio);
    if (fin == std::string_view::npos) {
      piezas.push_back(texto.substr(inicio));
      return piezas;
    }
    piezas.push_back(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
}

bool mayor(std::vector<long long> a, std::vector<long long> b) {
  auto n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

}  // namespace version_interno

std::optional<std::vector<long long>> parse(std::string_view texto) {
  using namespace version_interno;
  texto = recortar(texto);
  while (!texto.empty() && (texto.front() == 'v' || texto.front() == 'V')) texto.remove_prefix(1);
  if (texto.empty()) return std::nullopt;
  auto piezas = partir(texto, '.');
  if (piezas.size() > 3) piezas.resize(3);
  std::vector<long long> numeros;
  for (auto p : piezas) {
    auto n = numero_entero(p);
    if (!n) return std::nullopt;
    numeros.push_back(*n);
  }
  return numeros;
}

bool is_newer(std::string_view candidata, std::string_view actual) {
  auto a = parse(candidata);
  auto b = parse(actual);
  if (!a || !b) return false;
  return version_interno::mayor(*a, *b);
}

}  // namespace quorrel
