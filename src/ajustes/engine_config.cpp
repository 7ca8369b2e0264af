#include "ajustes/engine_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "comun/diagnostico.hpp"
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

// The first number in `v` (itself or anywhere inside it) that is not finite. Walked without
// recursion: a trigger map may nest as deep as its file does.
std::optional<double> no_finito(const Json& v) {
  if (!v.is_structured()) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return v.get<double>();
    return std::nullopt;
  }
  std::vector<const Json*> pendientes{&v};
  while (!pendientes.empty()) {
    const Json* j = pendientes.back();
    pendientes.pop_back();
    if (j->is_number_float() && !std::isfinite(j->get<double>())) return j->get<double>();
    if (j->is_structured()) {
      for (const auto& e : *j) pendientes.push_back(&e);
    }
  }
  return std::nullopt;
}

std::string texto_no_finito(double x) {
  if (std::isnan(x)) return "nan";
  return x > 0 ? "inf" : "-inf";
}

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
  // Never stored: a file would hold null for it, and a colour component would not convert.
  if (const auto x = no_finito(v)) {
    if (error) {
      *error = "se esperaba " + std::string(nombre_tipo(Tipo<T>::valor)) +
               ", no un número no finito (" + texto_no_finito(*x) + ")";
    }
    return false;
  }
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

// A numeric field's range and how its slider moves: step, decimals shown, unit.
struct Numero {
  double minimo;
  double maximo;
  double paso;
  int decimales;
  std::string_view unidad = {};
};

template <auto Miembro>
constexpr CampoConfig campo(std::string_view nombre, std::string_view etiqueta,
                            std::string_view ayuda = {}) {
  using T = std::remove_cvref_t<decltype(std::declval<EngineConfig&>().*Miembro)>;
  return CampoConfig{nombre, Tipo<T>::valor, std::nullopt, &leer_miembro<Miembro>,
                     &escribir_miembro<Miembro>, etiqueta, ayuda, 0.0, 0, {}};
}

template <auto Miembro>
constexpr CampoConfig numero(std::string_view nombre, Numero n, std::string_view etiqueta,
                             std::string_view ayuda = {}) {
  CampoConfig c = campo<Miembro>(nombre, etiqueta, ayuda);
  c.rango = RangoCampo{n.minimo, n.maximo};
  c.paso = n.paso;
  c.decimales = n.decimales;
  c.unidad = n.unidad;
  return c;
}

constexpr double INT_MAXIMO = static_cast<double>(std::numeric_limits<int>::max());

// The name is spelt once, from the member itself, so the table cannot drift from the record.
#define QUORREL_CAMPO(m, ...) campo<&EngineConfig::m>(#m, __VA_ARGS__)
// A numeric field: {minimum, maximum, step, decimals, unit}, then its label.
#define QUORREL_NUMERO(m, ...) numero<&EngineConfig::m>(#m, __VA_ARGS__)

constexpr CampoConfig CAMPOS[] = {
    QUORREL_CAMPO(recoil_enabled, "Retroceso manual"),
    QUORREL_NUMERO(recoil_vertical, {0.0, 1.0, 0.01, 2}, "Fuerza vertical (hacia abajo)"),
    QUORREL_NUMERO(recoil_horizontal, {-1.0, 1.0, 0.01, 2}, "Fuerza horizontal (+ derecha)"),
    QUORREL_NUMERO(recoil_retardo_ms, {0.0, 3000.0, 5.0, 0, "ms"}, "Retardo al disparar"),
    QUORREL_NUMERO(recoil_subida_ms, {0.0, 3000.0, 5.0, 0, "ms"}, "Subida a fuerza plena"),
    QUORREL_CAMPO(recoil_solo_apuntando, "Solo apuntando (L2)"),
    QUORREL_CAMPO(recoil_ai_enabled, "Retroceso aprendido (IA)"),
    QUORREL_NUMERO(recoil_ai_vertical, {0.0, 1.0, 0.01, 3}, "Media vertical aprendida (general)"),
    QUORREL_NUMERO(recoil_ai_horizontal, {-1.0, 1.0, 0.01, 3},
                   "Media horizontal aprendida (general)"),
    QUORREL_NUMERO(recoil_ai_rafagas, {0.0, INT_MAXIMO, 1.0, 0}, "Ráfagas aprendidas (general)"),
    QUORREL_NUMERO(recoil_ai_ritmo, {0.05, 1.0, 0.01, 2}, "Ritmo de aprendizaje"),
    QUORREL_CAMPO(recoil_ai_solo_apuntando, "Solo apuntando (L2)"),
    QUORREL_CAMPO(recoil_ai_curva_v, "Curva vertical aprendida (general)"),
    QUORREL_CAMPO(recoil_ai_curva_h, "Curva horizontal aprendida (general)"),
    QUORREL_NUMERO(ayudas_anti_zona_muerta, {0.0, 0.9, 0.01, 2},
                   "Suelo de las ayudas (zona muerta del juego)",
                   "Alarga el empuje del retroceso cuando tu stick está casi quieto, para que el "
                   "juego no lo trague. También lo usa la calibración."),
    QUORREL_CAMPO(arma_activa, "Arma activa"),
    QUORREL_CAMPO(deteccion_activa, "Reconocer el arma por el HUD"),
    QUORREL_CAMPO(deteccion_resolucion, "Resolución de la pantalla del juego"),
    QUORREL_CAMPO(aim_moldeado, "Moldear el stick derecho"),
    QUORREL_NUMERO(aim_zona_muerta, {0.0, 0.9, 0.005, 3}, "Zona muerta"),
    QUORREL_NUMERO(aim_zona_maxima, {0.1, 1.0, 0.005, 3}, "Zona máxima (salida completa)"),
    QUORREL_NUMERO(aim_expo, {0.0, 5.0, 0.05, 2}, "Curva (exponente)"),
    QUORREL_NUMERO(aim_expo_mezcla, {0.0, 1.0, 0.01, 2}, "Mezcla curva / lineal"),
    QUORREL_NUMERO(aim_anti_zona_muerta, {0.0, 0.9, 0.01, 2}, "Anti zona muerta"),
    QUORREL_NUMERO(aim_suavizado, {0.0, 0.95, 0.01, 2}, "Suavizado"),
    QUORREL_CAMPO(aim_solo_apuntando, "Moldear solo apuntando (L2)"),
    QUORREL_CAMPO(buff_aim, "Buff en el stick izquierdo"),
    QUORREL_NUMERO(buff_force, {0.0, 1.0, 0.001, 3}, "Radio (izquierdo)"),
    QUORREL_NUMERO(buff_speed_deg, {-180.0, 180.0, 0.5, 1},
                   "Velocidad (izquierdo), grados por tick"),
    QUORREL_CAMPO(buff_ads, "Buff en el stick derecho al apuntar"),
    QUORREL_NUMERO(buff_ads_force, {0.0, 1.0, 0.001, 3}, "Radio (apuntando)"),
    QUORREL_NUMERO(buff_ads_speed_deg, {-180.0, 180.0, 0.5, 1},
                   "Velocidad (apuntando), grados por tick"),
    QUORREL_CAMPO(baja_latencia, "Baja latencia",
                  "Espera cada informe del mando en vez de dormir 2 ms, con prioridad alta."),
    QUORREL_CAMPO(filtro_temblor, "Filtro de temblor"),
    QUORREL_NUMERO(filtro_ms, {0.0, 2000.0, 5.0, 0, "ms"}, "Tiempo que hay que mantener el botón"),
    QUORREL_CAMPO(filtro_botones, "Botones filtrados"),
    QUORREL_CAMPO(rapid_fire, "Disparo rápido en R2"),
    QUORREL_NUMERO(rf_on_ms, {2.0, 1000.0, 1.0, 0, "ms"}, "R2 pulsado en cada ciclo"),
    QUORREL_NUMERO(rf_gap_ms, {2.0, 1000.0, 1.0, 0, "ms"}, "R2 suelto en cada ciclo"),
    QUORREL_CAMPO(perfil_activo, "Perfil activo"),
    // The vision assist is not built: its settings keep the files' shape and change nothing.
    QUORREL_CAMPO(aim_yolo_enabled, "Asistencia de apuntado por visión"),
    QUORREL_CAMPO(aim_yolo_modelo, "Modelo de detección"),
    QUORREL_CAMPO(aim_yolo_dispositivo, "Dispositivo de cálculo"),
    QUORREL_NUMERO(aim_yolo_fuerza, {0.0, 1.0, 0.01, 2}, "Fuerza de la asistencia"),
    QUORREL_NUMERO(aim_yolo_suavizado, {0.0, 1.0, 0.01, 2}, "Suavizado de la asistencia"),
    QUORREL_CAMPO(aim_yolo_solo_ads, "Asistencia solo apuntando"),
    QUORREL_CAMPO(aim_yolo_gatillo, "Gatillo que activa la asistencia"),
    QUORREL_CAMPO(aim_yolo_target, "Objetivo de la asistencia"),
    QUORREL_NUMERO(aim_yolo_head_bias, {-1.0, 1.0, 0.01, 2}, "Desvío hacia la cabeza"),
    QUORREL_NUMERO(aim_yolo_altura, {0.0, 1.0, 0.01, 2}, "Altura del punto de mira"),
    QUORREL_CAMPO(aim_yolo_fov_circular, "Zona de búsqueda circular"),
    QUORREL_CAMPO(aim_yolo_prioridad, "Prioridad entre objetivos"),
    QUORREL_NUMERO(aim_yolo_zona_ancho, {16.0, 3840.0, 1.0, 0, "px"},
                   "Ancho de la zona de búsqueda"),
    QUORREL_NUMERO(aim_yolo_zona_alto, {16.0, 2160.0, 1.0, 0, "px"}, "Alto de la zona de búsqueda"),
    QUORREL_NUMERO(aim_yolo_conf, {0.0, 1.0, 0.01, 2}, "Confianza mínima de una detección"),
    QUORREL_NUMERO(aim_yolo_iou, {0.0, 1.0, 0.01, 2}, "Solape máximo entre detecciones"),
    QUORREL_CAMPO(aim_yolo_lock_enabled, "Fijación del objetivo"),
    QUORREL_NUMERO(aim_yolo_lock_strength, {0.0, 1.0, 0.01, 2}, "Fuerza de la fijación"),
    QUORREL_NUMERO(aim_yolo_lock_smooth_ms, {0.0, 1000.0, 1.0, 0, "ms"},
                   "Suavizado de la fijación"),
    QUORREL_NUMERO(aim_yolo_lock_max_speed, {0.0, 100.0, 0.5, 1},
                   "Velocidad máxima de la fijación"),
    QUORREL_CAMPO(luz_rapid_fire, "Barra de luz según el disparo rápido"),
    QUORREL_CAMPO(luz_color_rafaga, "Color con disparo rápido"),
    QUORREL_CAMPO(luz_color_reposo, "Color sin disparo rápido"),
    QUORREL_NUMERO(vibracion, {0.0, 100.0, 5.0, 0, "%"}, "Vibración del juego",
                   "La fuerza con que llega al mando la vibración que pide el juego; 0 la apaga."),
    QUORREL_CAMPO(luz_duenio, "Quién pinta la barra de luz",
                  "«juego»: el color que pide el juego, mientras la barra de luz según el disparo "
                  "rápido está apagada; «quorrel»: solo este programa."),
    QUORREL_CAMPO(triggers, "Botones asignados"),
};

#undef QUORREL_CAMPO
#undef QUORREL_NUMERO

// Every field has a label. Every real and integer field has a range, a step that fits in it and
// the decimals to show that step; only they have any of it.
constexpr bool rangos_completos() {
  for (const auto& c : CAMPOS) {
    if (c.etiqueta.empty()) return false;
    const bool numerico = c.tipo == TipoCampo::real || c.tipo == TipoCampo::entero;
    if (numerico != c.rango.has_value()) return false;
    if (!numerico) {
      if (c.paso != 0.0 || c.decimales != 0 || !c.unidad.empty()) return false;
      continue;
    }
    if (!(c.rango->minimo <= c.rango->maximo)) return false;
    if (!(c.paso > 0.0 && c.paso <= c.rango->maximo - c.rango->minimo)) return false;
    if (c.decimales < 0 || c.decimales > 6) return false;
    double menor = 1.0;  // the smallest step the decimals can show
    for (int i = 0; i < c.decimales; ++i) menor /= 10.0;
    if (c.paso < menor * 0.999) return false;
    if (c.tipo == TipoCampo::entero && (c.paso < 1.0 || c.decimales != 0)) return false;
  }
  return true;
}
static_assert(rangos_completos(), "a field without its label, or a numeric one without its control");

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
                    std::string* error, std::vector<std::string>* fuera) {
  const CampoConfig* c = buscar_campo(nombre);
  if (!c) {
    if (error) *error = "ajuste desconocido: " + std::string(nombre);
    return false;
  }
  if (!c->escribir(config, valor, error)) return false;
  if (auto d = fuera_de_rango(config, nombre)) {
    if (fuera) {
      fuera->push_back(std::move(*d));
    } else {
      avisar_fuera_de_rango({std::move(*d)});
    }
  }
  return true;
}

std::optional<std::string> fuera_de_rango(const EngineConfig& config, std::string_view nombre) {
  const CampoConfig* c = buscar_campo(nombre);
  if (!c || !c->rango) return std::nullopt;
  const Json v = c->leer(config);
  if (!v.is_number()) return std::nullopt;
  const double x = v.get<double>();
  if (x >= c->rango->minimo && x <= c->rango->maximo) return std::nullopt;
  return "'" + std::string(nombre) + "' " + texto_corto(x) + " (de " + texto_corto(c->rango->minimo) +
         " a " + texto_corto(c->rango->maximo) + ")";
}

std::string aviso_fuera_de_rango(const std::vector<std::string>& descripciones) {
  std::string t = descripciones.size() == 1 ? "ajuste fuera de su rango (se guarda tal cual): "
                                             : "ajustes fuera de su rango (se guardan tal cual): ";
  for (std::size_t i = 0; i < descripciones.size(); ++i) {
    if (i) t += ", ";
    t += descripciones[i];
  }
  return t;
}

void avisar_fuera_de_rango(const std::vector<std::string>& descripciones) {
  if (!descripciones.empty()) aviso(aviso_fuera_de_rango(descripciones));
}

namespace {

std::string_view clave_tipo(TipoCampo tipo) {
  switch (tipo) {
    case TipoCampo::booleano: return "booleano";
    case TipoCampo::real: return "real";
    case TipoCampo::entero: return "entero";
    case TipoCampo::texto: return "texto";
    case TipoCampo::lista_textos: return "lista_textos";
    case TipoCampo::lista_reales_opcionales: return "lista_reales_opcionales";
    case TipoCampo::color: return "color";
    case TipoCampo::mapa_triggers: return "mapa_triggers";
  }
  return "?";
}

}  // namespace

Json describir_campos() {
  const EngineConfig fabrica;
  Json lista = Json::array();
  for (const auto& c : CAMPOS) {
    Json d = Json::object();
    d["nombre"] = c.nombre;
    d["tipo"] = clave_tipo(c.tipo);
    d["defecto"] = c.leer(fabrica);
    d["etiqueta"] = c.etiqueta;
    d["ayuda"] = c.ayuda;
    if (c.rango) {
      d["minimo"] = c.rango->minimo;
      d["maximo"] = c.rango->maximo;
      d["paso"] = c.paso;
      d["decimales"] = c.decimales;
      d["unidad"] = c.unidad;
    }
    lista.push_back(std::move(d));
  }
  return lista;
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
