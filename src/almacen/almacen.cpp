#include "almacen/almacen.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include "comun/diagnostico.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel::almacen {

namespace {

namespace fs = std::filesystem;
using plataforma::TipoEntrada;

// What the store last saw in one file: nothing known, known to be absent, or a content (by size and
// hash; a change that keeps both is beyond what an edit by hand produces in practice).
struct Recuerdo {
  bool conocido = false;
  bool presente = false;
  std::size_t tamano = 0;
  std::size_t hash = 0;
  bool descartes = false;
  bool apartado = false;  // the content seen was already set aside
  bool sin_leer = false;  // there, but its reading failed: what it holds was never seen

  static Recuerdo de(const std::optional<std::string>& contenido) {
    Recuerdo r;
    r.conocido = true;
    if (contenido) {
      r.presente = true;
      r.tamano = contenido->size();
      r.hash = std::hash<std::string_view>{}(*contenido);
    }
    return r;
  }
  bool mismo(const Recuerdo& o) const {
    return presente == o.presente && tamano == o.tamano && hash == o.hash;
  }
};

// The memory of every file, and the lock that makes each save one step.
struct Memoria {
  std::mutex cerrojo;
  std::map<std::string, Recuerdo> archivos;
};

Memoria& memoria() {
  static Memoria m;
  return m;
}

std::string clave(plataforma::Archivos& archivos, const fs::path& ruta) {
  return archivos.absoluta(ruta).lexically_normal().string();
}

void recordar(plataforma::Archivos& archivos, const fs::path& ruta, Recuerdo r) {
  Memoria& m = memoria();
  std::lock_guard lock(m.cerrojo);
  m.archivos[clave(archivos, ruta)] = r;
}

bool legible(std::string_view contenido) {
  try {
    return analizar_json(contenido).is_object();
  } catch (const JsonInvalido&) {
    return false;
  }
}

// Reads a file's text, recording it; absent with the system's reason.
std::optional<std::string> leer_texto(plataforma::Archivos& archivos, const fs::path& ruta,
                                      std::string& error) {
  std::optional<std::string> contenido;
  try {
    contenido = archivos.leer(ruta);
    recordar(archivos, ruta, Recuerdo::de(contenido));
  } catch (const std::system_error& e) {
    error = e.code().message();
    Recuerdo r;  // there, but not known: no edit can be told from it
    r.sin_leer = true;
    recordar(archivos, ruta, r);
  }
  return contenido;
}

// Parses what was read and gives the warnings a broken or misshapen file gets.
Documento interpretar(plataforma::Archivos& archivos, const fs::path& ruta, const std::optional<std::string>& contenido,
                      std::string error, const Consecuencias& c) {
  Documento d;
  d.estado = Estado::fallido;
  Json objeto;
  if (contenido) {
    try {
      objeto = analizar_json(*contenido);
    } catch (const JsonInvalido& e) {
      error = e.what();
    }
  }
  if (!contenido || !error.empty()) {
    aviso("no se pudo leer " + ruta_en_avisos(archivos, ruta, c) + " (" + error + "); " + c.sin_leer);
    return d;
  }
  if (!objeto.is_object()) {
    aviso(ruta_en_avisos(archivos, ruta, c) + " no tiene la forma esperada; " + c.sin_forma);
    return d;
  }
  d.estado = Estado::leido;
  d.objeto = std::move(objeto);
  return d;
}

}  // namespace

std::string ruta_en_avisos(plataforma::Archivos& archivos, const fs::path& ruta, const Consecuencias& c) {
  return (c.ruta_completa ? archivos.absoluta(ruta) : ruta).string();
}

Documento leer(plataforma::Archivos& archivos, const fs::path& ruta, const Consecuencias& consecuencias) {
  archivos.limpiar_temporales(ruta);
  if (archivos.tipo(ruta) == TipoEntrada::ninguna) {
    recordar(archivos, ruta, Recuerdo::de(std::nullopt));
    return {};
  }
  std::string error;
  auto contenido = leer_texto(archivos, ruta, error);
  return interpretar(archivos, ruta, contenido, std::move(error), consecuencias);
}

Documento leer_sembrando(plataforma::Archivos& archivos, const fs::path& ruta,
                         const std::optional<fs::path>& fabrica, const Consecuencias& consecuencias,
                         const std::string& fabrica_sin_forma) {
  if (archivos.tipo(ruta) != TipoEntrada::ninguna) return leer(archivos, ruta, consecuencias);
  if (!fabrica || archivos.tipo(*fabrica) == TipoEntrada::ninguna) {
    return leer(archivos, ruta, consecuencias);
  }
  std::string error;
  std::optional<std::string> bytes;
  try {
    bytes = archivos.leer(*fabrica);
    archivos.reemplazar(ruta, *bytes);
    return leer(archivos, ruta, consecuencias);
  } catch (const std::system_error& e) {
    error = e.code().message();
  }
  aviso("no se pudo dejar " + ruta_en_avisos(archivos, ruta, consecuencias) + " (" + error +
        "); se leen los de fabrica");
  Documento d;
  d.estado = Estado::fallido;
  if (!bytes) {
    aviso("la copia de fabrica tampoco se pudo leer (" + error + ")");
    return d;
  }
  try {
    d.objeto = analizar_json(*bytes);
  } catch (const JsonInvalido& e) {
    aviso(std::string("la copia de fabrica tampoco se pudo leer (") + e.what() + ")");
    return d;
  }
  if (!d.objeto.is_object()) {
    aviso(!fabrica_sin_forma.empty()
              ? fabrica_sin_forma
              : ruta_en_avisos(archivos, *fabrica, consecuencias) + " no tiene la forma esperada; " +
                    consecuencias.sin_forma);
    d.objeto = Json::object();
    return d;
  }
  d.estado = Estado::leido;
  return d;
}

void recordar_descartes(plataforma::Archivos& archivos, const fs::path& ruta) {
  Memoria& m = memoria();
  std::lock_guard lock(m.cerrojo);
  m.archivos[clave(archivos, ruta)].descartes = true;
}

void guardar(plataforma::Archivos& archivos, const fs::path& ruta, std::string_view contenido) {
  Memoria& m = memoria();
  std::lock_guard lock(m.cerrojo);
  Recuerdo& visto = m.archivos[clave(archivos, ruta)];
  if (archivos.tipo(ruta) != TipoEntrada::ninguna) {
    // Unreadable now: better no save than a file replaced unseen.
    const std::string actual = archivos.leer(ruta);
    std::string_view sufijo;
    std::string que;
    if (visto.apartado && visto.mismo(Recuerdo::de(actual))) {
      // set aside by an earlier save that then failed: one copy is enough
    } else if (!legible(actual)) {
      sufijo = ".roto";
      que = " no se podía leer";
    } else if (visto.conocido && !visto.mismo(Recuerdo::de(actual))) {
      sufijo = ".editado";
      que = " ha cambiado en el disco desde que se leyo o se guardo";
    } else if (visto.sin_leer) {
      // The program started without it (held by another program, say): its content would be
      // replaced by what the program made without it.
      sufijo = ".original";
      que = " no se pudo leer al cargarlo";
    } else if (visto.descartes) {
      sufijo = ".original";
      que = " tenia datos que no se pudieron usar";
    }
    if (!sufijo.empty()) {
      const fs::path copia = archivos.apartar(ruta, sufijo);
      aviso(archivos.absoluta(ruta).string() + que + "; se ha guardado una copia en " +
            archivos.absoluta(copia).string());
      visto = Recuerdo::de(actual);
      visto.apartado = true;
    }
  }
  archivos.reemplazar(ruta, contenido);
  visto = Recuerdo::de(std::string(contenido));
}

}  // namespace quorrel::almacen
