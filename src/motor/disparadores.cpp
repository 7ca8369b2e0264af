#include "motor/disparadores.hpp"

#include <algorithm>
#include <bit>

namespace quorrel {
namespace disparadores {

namespace {

std::size_t lugar(std::string_view nombre) {
  for (std::size_t i = 0; i < ORDEN.size(); ++i) {
    if (ORDEN[i] == nombre) return i;
  }
  return ORDEN.size();
}

// Distinct non-empty names in canonical order.
std::vector<std::string> distintos(std::vector<std::string> botones) {
  std::erase(botones, std::string());
  botones = ordenar(std::move(botones));
  botones.erase(std::unique(botones.begin(), botones.end()), botones.end());
  return botones;
}

// Empty names are not counted: a key drops them, so the default must agree with the key.
std::size_t cuantos_distintos(const std::vector<std::string>& botones) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < botones.size(); ++i) {
    if (!botones[i].empty() &&
        std::find(botones.begin(), botones.begin() + static_cast<std::ptrdiff_t>(i), botones[i]) ==
        botones.begin() + static_cast<std::ptrdiff_t>(i)) {
      ++n;
    }
  }
  return n;
}

bool es_cubierto(const ListaDisparadores& lista, const Disparador& d, Botones pulsados) {
  for (const auto& otro : lista) {
    if (otro.completo(pulsados) && otro.mascara().incluye(d.mascara()) &&
        otro.mascara() != d.mascara()) {
      return true;
    }
  }
  return false;
}

}  // namespace

const AccionApp* accion_app(std::string_view nombre) {
  for (const auto& a : ACCIONES_APP) {
    if (a.nombre == nombre) return &a;
  }
  return nullptr;
}

Disparador::Disparador(std::string clave_, std::vector<std::string> botones, std::string macro,
                       bool pasa)
    : _clave(std::move(clave_)),
      _botones(distintos(std::move(botones))),
      _macro(std::move(macro)),
      _pasa(pasa),
      _desconocidos(false) {
  for (const auto& n : _botones) {
    if (auto b = boton_de_nombre(n)) {
      _mascara.poner(*b);
    } else {
      _desconocidos = true;
    }
  }
}

std::vector<std::string> ordenar(std::vector<std::string> botones) {
  std::stable_sort(botones.begin(), botones.end(), [](const std::string& a, const std::string& b) {
    std::size_t la = lugar(a), lb = lugar(b);
    if (la != lb) return la < lb;
    return la == ORDEN.size() && a < b;  // std::string compares bytes unsigned: code point order
  });
  return botones;
}

std::string clave(const std::vector<std::string>& botones) {
  std::string out;
  for (const auto& n : distintos(botones)) {
    if (!out.empty()) out += SEPARADOR;
    out += n;
  }
  return out;
}

std::vector<std::string> separar(std::string_view clave_) {
  std::vector<std::string> piezas;
  while (true) {
    auto fin = clave_.find(SEPARADOR);
    piezas.emplace_back(clave_.substr(0, fin));
    if (fin == std::string_view::npos) break;
    clave_.remove_prefix(fin + SEPARADOR.size());
  }
  return distintos(std::move(piezas));
}

bool pasa_por_defecto(const std::vector<std::string>& botones) {
  return cuantos_distintos(botones) > 1;
}

std::string macro_de(const Json& valor) {
  if (valor.is_string()) return valor.get<std::string>();
  if (valor.is_object()) {
    auto it = valor.find("macro");
    if (it != valor.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

Json valor(std::string_view macro, const std::vector<std::string>& botones,
           std::optional<bool> pasa) {
  if (!pasa || *pasa == pasa_por_defecto(botones)) return std::string(macro);
  Json out = Json::object();
  out["macro"] = std::string(macro);
  out["pasa"] = *pasa;
  return out;
}

ListaDisparadores normalizar(const Json& triggers) {
  ListaDisparadores lista;
  if (!triggers.is_object()) return lista;
  for (const auto& [k, v] : triggers.items()) {
    std::vector<std::string> botones = separar(k);
    std::string destino = macro_de(v);
    if (botones.empty() || destino.empty()) continue;
    bool pasa = pasa_por_defecto(botones);
    if (v.is_object()) {
      auto it = v.find("pasa");
      if (it != v.end() && !it->is_null()) pasa = verdad(*it);
    }
    std::string c = clave(botones);
    lista.emplace_back(std::move(c), std::move(botones), std::move(destino), pasa);
  }
  std::stable_sort(lista.begin(), lista.end(), [](const Disparador& a, const Disparador& b) {
    if (a.botones().size() != b.botones().size()) return a.botones().size() > b.botones().size();
    return a.clave() < b.clave();
  });
  return lista;
}

bool es_efectivo(const ListaDisparadores& lista, std::size_t i, Botones pulsados) {
  const Disparador& d = lista[i];
  return d.completo(pulsados) && !es_cubierto(lista, d, pulsados);
}

void efectivos(const ListaDisparadores& lista, Botones pulsados, std::vector<bool>& efectivo) {
  efectivo.assign(lista.size(), false);
  for (std::size_t i = 0; i < lista.size(); ++i) efectivo[i] = es_efectivo(lista, i, pulsados);
}

std::set<std::string> efectivos(const ListaDisparadores& lista, Botones pulsados) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (es_efectivo(lista, i, pulsados)) out.insert(lista[i].clave());
  }
  return out;
}

Botones tragados(const ListaDisparadores& lista, Botones pulsados) {
  Botones out;
  for (const auto& d : lista) {
    if (!d.pasa() && d.completo(pulsados)) out = out | d.mascara();
  }
  return out;
}

IndiceDisparadores::IndiceDisparadores(const ListaDisparadores& lista) {
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (!lista[i].tiene_desconocidos()) {
      _grupos.push_back(Grupo{lista[i].mascara().bits(), !lista[i].pasa(), {i}});
    }
  }
  // One group per mask, positions ascending within it.
  std::stable_sort(_grupos.begin(), _grupos.end(),
                   [](const Grupo& a, const Grupo& b) { return a.mascara < b.mascara; });
  std::vector<Grupo> unidos;
  for (auto& g : _grupos) {
    if (!unidos.empty() && unidos.back().mascara == g.mascara) {
      unidos.back().traga = unidos.back().traga || g.traga;
      unidos.back().posiciones.push_back(g.posiciones.front());
    } else {
      unidos.push_back(std::move(g));
    }
  }
  _grupos = std::move(unidos);
}

void IndiceDisparadores::consultar(Botones pulsados) {
  const std::uint32_t p = pulsados.bits();
  _completos.clear();
  const int cuantos = std::popcount(p);
  if ((std::size_t{1} << cuantos) <= _grupos.size()) {
    // Every non-empty subset of the held buttons, looked up.
    for (std::uint32_t sub = p; sub != 0; sub = (sub - 1) & p) {
      auto it = std::lower_bound(_grupos.begin(), _grupos.end(), sub,
                                 [](const Grupo& g, std::uint32_t m) { return g.mascara < m; });
      if (it != _grupos.end() && it->mascara == sub) {
        _completos.push_back(static_cast<std::size_t>(it - _grupos.begin()));
      }
    }
  } else {
    for (std::size_t g = 0; g < _grupos.size(); ++g) {
      if ((_grupos[g].mascara & ~p) == 0) _completos.push_back(g);
    }
  }
  _efectivos.clear();
  std::uint32_t tragados = 0;
  for (const std::size_t a : _completos) {
    const std::uint32_t ma = _grupos[a].mascara;
    if (_grupos[a].traga) tragados |= ma;
    bool cubierto = false;
    for (const std::size_t b : _completos) {
      const std::uint32_t mb = _grupos[b].mascara;
      if (mb != ma && (mb & ma) == ma) {
        cubierto = true;
        break;
      }
    }
    if (!cubierto) {
      _efectivos.insert(_efectivos.end(), _grupos[a].posiciones.begin(), _grupos[a].posiciones.end());
    }
  }
  std::sort(_efectivos.begin(), _efectivos.end());
  _tragados = Botones(tragados);
}

std::optional<Disparador> de_macro(const Json& triggers, std::string_view macro) {
  for (auto& d : normalizar(triggers)) {
    if (d.macro() == macro) return d;
  }
  return std::nullopt;
}

Json asignar(const Json& triggers, std::string_view macro, const std::vector<std::string>& botones,
             std::optional<bool> pasa) {
  const std::string nueva = clave(botones);
  Json out = Json::object();
  bool puesta = false;
  if (triggers.is_object()) {
    for (const auto& [k, v] : triggers.items()) {
      if (macro_de(v) == macro) continue;
      // A key written by hand in another order names the same buttons: it is the same key.
      if (!nueva.empty() && clave(separar(k)) == nueva) {
        if (!puesta) {
          out[nueva] = valor(macro, botones, pasa);
          puesta = true;
        }
        continue;
      }
      out[k] = v;
    }
  }
  if (!nueva.empty() && !puesta) out[nueva] = valor(macro, botones, pasa);
  return out;
}

Json quitar(const Json& triggers, std::string_view macro) {
  Json out = Json::object();
  if (!triggers.is_object()) return out;
  for (const auto& [k, v] : triggers.items()) {
    if (macro_de(v) != macro) out[k] = v;
  }
  return out;
}

std::vector<std::string> desconocidos(const std::vector<std::string>& botones) {
  std::vector<std::string> out;
  for (const auto& n : botones) {
    if (!CONOCIDOS.contains(n)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool es_accion_app(std::string_view nombre) { return !nombre.empty() && nombre.front() == '@'; }

}  // namespace disparadores
}  // namespace quorrel
