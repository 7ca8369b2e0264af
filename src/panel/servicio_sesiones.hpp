#pragma once
// Recorded sessions in the panel: the recording switch (with the file's size and length while
// it records), the recordings in the data folder, and a recording replayed through the engine
// under the current settings and under the ones it was recorded with, as series for the plots.
// The recording itself lives in `PuntoGrabacion`, shared with the chain's reader tap; this
// service keeps no lock of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "comun/json.hpp"
#include "panel/compartido.hpp"
#include "sesiones/grabadora.hpp"

namespace quorrel::panel {

class Filas;

// The most lines a replay for the plots reads (10 minutes at 1000 a second, twice over), and the
// most points a series it answers holds: past that the series keeps every n-th tick.
inline constexpr long LINEAS_MAXIMAS_REPETICION = 1'200'000;
inline constexpr std::size_t PUNTOS_MAXIMOS_SERIE = 6000;

class ServicioSesiones {
 public:
  ServicioSesiones(Engine& motor, std::shared_ptr<sesiones::PuntoGrabacion> punto,
                   std::shared_ptr<plataforma::Archivos> archivos, Textos& textos);

  static void filas(Filas& f);

  // Into sesiones/NAME in the data folder (empty: a new one named by the date), or into an
  // absolute path.
  void iniciar_grabacion(const std::string& carpeta);
  void parar_grabacion();
  // The recording in progress or the last one ({"grabando", "carpeta", "bytes", "duracion_s",
  // "lineas", "perdidas", "error"}), or null.
  Json estado_grabacion() const;
  // [{"nombre", "carpeta", "inicio", "duracion_s", "lineas", "bytes", "completa"}], newest first.
  Json lista() const;
  // The recording `nombre` (a folder under sesiones/, or a full path) replayed twice, for the
  // plots; between `desde` and `hasta` seconds from its start when given (numbers; null: all).
  // {"t": [...], "actual": {"lx": [...], ...}, "grabada": {...}, "rafagas": [[inicio, fin], ...],
  //  "duracion_s", "paso", "cortada"} (`paso`: ticks per point); null, with the panel's error
  // text set, when there is no such recording.
  Json repetir(const std::string& nombre, const Json& desde, const Json& hasta) const;

  std::filesystem::path carpeta_sesiones() const;

 private:
  std::filesystem::path _ruta_de(const std::string& nombre) const;

  Engine& _motor;
  std::shared_ptr<sesiones::PuntoGrabacion> _punto;
  std::shared_ptr<plataforma::Archivos> _archivos;
  Textos& _textos;
};

}  // namespace quorrel::panel
