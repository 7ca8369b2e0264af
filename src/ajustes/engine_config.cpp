#include "ajustes/engine_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "comun/numeros.hpp"
#include "comun/texto.hpp"

namespace quorrel {

namespace {

std::string tipo_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "booleano";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "numero";
    case Json::value_t::string: return "texto";
    case Json::value_t::array: return "lista";
    case Json::value_t::object: return "objeto";
    default: return "valor no admitido";
  }
}

bool rechazar(std::string* error, TipoCampo tipo, const Json& v) {
  if (error) *error = "se esperaba " + std::string(nombre_tipo(tipo)) + ", no " + tipo_json(v);
  return false;
}

bool es_numero(const Json& v) { return v.is_number(); }

// Nearest int, halves to even; absent outside the int range.
std::optional<int> a_entero(double x) { return quorrel::a_entero(x, Redondeo::al_par); }

// ---- Conversions by member type ----

template <class T> struct Tipo;
template <> struct Tipo<bool> { static constexpr TipoCampo valor = TipoCampo::booleano; };
template <> struct Tipo<double> { static constexpr TipoCampo valor = TipoCampo::real; };
template <> struct Tipo<int> { static constexpr TipoCampo valor = TipoCampo::entero; };
template <> struct Tipo<std::string> { static constexpr TipoCampo valor = TipoCampo::texto; };
template <> struct Tipo<std::vector<std::string>> {
  static constexpr TipoCampo valor = TipoCampo::lista_textos;
};
template <> struct Tipo<CurvaOpcional> {
  static constexpr TipoCampo valor = TipoCampo::lista_reales_opcionales;
};
template <> struct Tipo<Color> { static constexpr TipoCampo valor = TipoCampo::color; };
template <> struct Tipo<Json> { static constexpr TipoCampo valor = TipoCampo::mapa_triggers; };

Json a_forma(bool v) { return v; }
Json a_forma(double v) { return v; }  // stored as a JSON double: written with a decimal point
Json a_forma(int v) { return v; }
Json a_forma(const std::string& v) { return v; }
Json a_forma(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}
Json a_forma(const CurvaOpcional& v) { return curva_a_json(v); }
Json a_forma(const Color& v) { return Json::array({v[0], v[1], v[2]}); }
Json a_forma(const Json& v) { return v; }

std::optional<bool> de_forma(const Json& v, bool*) {
  if (v.is_boolean()) return v.get<bool>();
  if (es_numero(v)) return verdad(v);
  return std::nullopt;
}
std::optional<double> de_forma(const Json& v, double*) {
  if (es_numero(v)) return v.get<double>();
  return std::nullopt;
}
std::optional<int> de_forma(const Json& v, int*) {
  if (es_numero(v)) return a_entero(v.get<double>());
  return std::nullopt;
}
std::optional<std::string> de_forma(const Json& v, std::string*) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}
std::optional<std::vector<std::string>> de_forma(const Json& v, std::vector<std::string>*) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}
std::optional<CurvaOpcional> de_forma(const Json& v, CurvaOpcional*) {
  if (!v.is_array()) return std::nullopt;
  CurvaOpcional out;
  for (const auto& e : v) {
    if (e.is_null()) {
      out.emplace_back(std::nullopt);
    } else if (es_numero(e)) {
      out.emplace_back(e.get<double>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}
std::optional<Color> de_forma(const Json& v, Color*) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Color out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!es_numero(v[i])) return std::nullopt;
    double c = std::clamp(redondear_par(v[i].get<double>()), 0.0, 255.0);
    out[i] = static_cast<int>(c);
  }
  return out;
}
std::optional<Json> de_forma(const Json& v, Json*) {
  if (v.is_object()) return v;
  return std::nullopt;
}

template <auto Miembro>
Json leer_miembro(const EngineConfig& c) {
  return a_forma(c.*Miembro);
}

template <auto Miembro>
bool escribir_miembro(EngineConfig& c, const Json& v, std::string* error) {
  using T = std::remove_cvref_t<decltype(c.*Miembro)>;
  auto convertido = de_forma(v, static_cast<T*>(nullptr));
  if (!convertido) {
    if constexpr (std::is_same_v<T, int>) {
      if (es_numero(v)) {
        if (error) *error = "numero fuera de rango para un entero";
        return false;
      }
    }
    if constexpr (std::is_same_v<T, Color>) {
      if (error) *error = "se esperaba un color (lista de tres numeros), no " + tipo_json(v);
      return false;
    }
    return rechazar(error, Tipo<T>::valor, v);
  }
  c.*Miembro = std::move(*convertido);
  return true;
}

template <auto Miembro>
constexpr CampoConfig campo(std::string_view nombre) {
  using T = std::remove_cvref_t<decltype(std::declval<EngineConfig&>().*Miembro)>;
  return CampoConfig{nombre, Tipo<T>::valor, &leer_miembro<Miembro>, &escribir_miembro<Miembro>};
}

// The name is spelt once, from the member itself, so the table cannot drift from the record.
#define QUORREL_CAMPO(m) campo<&EngineConfig::m>(#m)

constexpr CampoConfig CAMPOS[] = {
    QUORREL_CAMPO(recoil_enabled),
    QUORREL_CAMPO(recoil_vertical),
    QUORREL_CAMPO(recoil_horizontal),
    QUORREL_CAMPO(recoil_retardo_ms),
    QUORREL_CAMPO(recoil_subida_ms),
    QUORREL_CAMPO(recoil_solo_apuntando),
    QUORREL_CAMPO(recoil_ai_enabled),
    QUORREL_CAMPO(recoil_ai_vertical),
    QUORREL_CAMPO(recoil_ai_horizontal),
    QUORREL_CAMPO(recoil_ai_rafagas),
    QUORREL_CAMPO(recoil_ai_ritmo),
    QUORREL_CAMPO(recoil_ai_solo_apuntando),
    QUORREL_CAMPO(recoil_ai_curva_v),
    QUORREL_CAMPO(recoil_ai_curva_h),
    QUORREL_CAMPO(ayudas_anti_zona_muerta),
    QUORREL_CAMPO(arma_activa),
    QUORREL_CAMPO(deteccion_activa),
    QUORREL_CAMPO(deteccion_resolucion),
    QUORREL_CAMPO(aim_moldeado),
    QUORREL_CAMPO(aim_zona_muerta),
    QUORREL_CAMPO(aim_zona_maxima),
    QUORREL_CAMPO(aim_expo),
    QUORREL_CAMPO(aim_expo_mezcla),
    QUORREL_CAMPO(aim_anti_zona_muerta),
    QUORREL_CAMPO(aim_suavizado),
    QUORREL_CAMPO(aim_solo_apuntando),
    QUORREL_CAMPO(buff_aim),
    QUORREL_CAMPO(buff_force),
    QUORREL_CAMPO(buff_speed_deg),
    QUORREL_CAMPO(buff_ads),
    QUORREL_CAMPO(buff_ads_force),
    QUORREL_CAMPO(buff_ads_speed_deg),
    QUORREL_CAMPO(baja_latencia),
    QUORREL_CAMPO(filtro_temblor),
    QUORREL_CAMPO(filtro_ms),
    QUORREL_CAMPO(filtro_botones),
    QUORREL_CAMPO(rapid_fire),
    QUORREL_CAMPO(rf_on_ms),
    QUORREL_CAMPO(rf_gap_ms),
    QUORREL_CAMPO(perfil_activo),
    QUORREL_CAMPO(aim_yolo_enabled),
    QUORREL_CAMPO(aim_yolo_modelo),
    QUORREL_CAMPO(aim_yolo_dispositivo),
    QUORREL_CAMPO(aim_yolo_fuerza),
    QUORREL_CAMPO(aim_yolo_suavizado),
    QUORREL_CAMPO(aim_yolo_solo_ads),
    QUORREL_CAMPO(aim_yolo_gatillo),
    QUORREL_CAMPO(aim_yolo_target),
    QUORREL_CAMPO(aim_yolo_head_bias),
    QUORREL_CAMPO(aim_yolo_altura),
    QUORREL_CAMPO(aim_yolo_fov_circular),
    QUORREL_CAMPO(aim_yolo_prioridad),
    QUORREL_CAMPO(aim_yolo_zona_ancho),
    QUORREL_CAMPO(aim_yolo_zona_alto),
    QUORREL_CAMPO(aim_yolo_conf),
    QUORREL_CAMPO(aim_yolo_iou),
    QUORREL_CAMPO(aim_yolo_lock_enabled),
    QUORREL_CAMPO(aim_yolo_lock_strength),
    QUORREL_CAMPO(aim_yolo_lock_smooth_ms),
    QUORREL_CAMPO(aim_yolo_lock_max_speed),
    QUORREL_CAMPO(luz_rapid_fire),
    QUORREL_CAMPO(luz_color_rafaga),
    QUORREL_CAMPO(luz_color_reposo),
    QUORREL_CAMPO(triggers),
};

#undef QUORREL_CAMPO

}  // namespace

std::string_view nombre_tipo(TipoCampo tipo) {
  switch (tipo) {
    case TipoCampo::booleano: return "booleano";
    case TipoCampo::real: return "real";
    case TipoCampo::entero: return "entero";
    case TipoCampo::texto: return "texto";
    case TipoCampo::lista_textos: return "lista de textos";
    case TipoCampo::lista_reales_opcionales: return "lista de reales";
    case TipoCampo::color: return "color";
    case TipoCampo::mapa_triggers: return "mapa de disparadores";
  }
  return "?";
}

std::span<const CampoConfig> campos_config() { return CAMPOS; }

const CampoConfig* buscar_campo(std::string_view nombre) {
  for (const auto& c : CAMPOS) {
    if (c.nombre == nombre) return &c;
  }
  return nullptr;
}

std::vector<std::string> nombres_campos() {
  std::vector<std::string> out;
  out.reserve(std::size(CAMPOS));
  for (const auto& c : CAMPOS) out.emplace_back(c.nombre);
  return out;
}

std::optional<Json> leer_campo(const EngineConfig& config, std::string_view nombre) {
  const CampoConfig* c = buscar_campo(nombre);
  if (!c) return std::nullopt;
  return c->leer(config);
}

bool escribir_campo(EngineConfig& config, std::string_view nombre, const Json& valor,
                    std::string* error) {
  const CampoConfig* c = buscar_campo(nombre);
  if (!c) {
    if (error) *error = "ajuste desconocido: " + std::string(nombre);
    return false;
  }
  return c->escribir(config, valor, error);
}

Json a_json(const EngineConfig& config) {
  Json out = Json::object();
  for (const auto& c : CAMPOS) out[std::string(c.nombre)] = c.leer(config);
  return out;
}

ResultadoLectura desde_json(EngineConfig& config, const Json& objeto) {
  ResultadoLectura r;
  if (!objeto.is_object()) {
    r.rechazados.emplace_back("", "se esperaba un objeto, no " + tipo_json(objeto));
    return r;
  }
  for (const auto& [clave, valor] : objeto.items()) {
    const CampoConfig* c = buscar_campo(clave);
    if (!c) {
      r.desconocidos.push_back(clave);
      continue;
    }
    std::string error;
    if (!c->escribir(config, valor, &error)) r.rechazados.emplace_back(clave, std::move(error));
  }
  return r;
}

bool verdad(const Json& valor) {
  switch (valor.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return valor.get<bool>();
    case Json::value_t::number_integer: return valor.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return valor.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return valor.get<double>() != 0.0;
    case Json::value_t::string: return !valor.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !valor.empty();
    default: return false;
  }
}

std::optional<double> como_real(const Json& valor) {
  if (valor.is_boolean()) return valor.get<bool>() ? 1.0 : 0.0;
  if (valor.is_number()) return valor.get<double>();
  if (!valor.is_string()) return std::nullopt;
  return real_de_texto(valor.get_ref<const std::string&>());
}

std::string texto_normalizado(std::string_view valor) {
  std::string_view s = recortar(valor);
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + ('a' - 'A'));
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // Latin-1 capitals (À..Þ but the multiplication sign) in UTF-8: the second byte moves by 0x20.
      auto d = static_cast<unsigned char>(out[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return out;
}

std::string texto_normalizado(const Json& valor) {
  if (!verdad(valor)) return "";
  if (valor.is_string()) return texto_normalizado(std::string_view(valor.get_ref<const std::string&>()));
  return texto_normalizado(
      std::string_view(valor.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

Json curva_a_json(const CurvaOpcional& curva) {
  Json lista = Json::array();
  for (const auto& v : curva) {
    if (v && std::isfinite(*v)) {
      lista.push_back(*v);
    } else {
      lista.push_back(nullptr);
    }
  }
  return lista;
}

}  // namespace quorrel
