#pragma once
// Recording a session of the running chain into a folder that the replay tool reads.
//
// The folder (version 1):
//   sesion.json          the manifest: {"formato": "quorrel-sesion", "version": 1, "inicio", ...},
//                        completed when the recording ends ("completa", "lineas", "perdidas",
//                        "duracion_s", "bytes")
//   profiles/ajustes.json, profiles/macros.json, profiles/armas.json
//                        the settings, macros and weapons in effect when it began
//   sesion.jsonl.gz      gzip, one line per pass of the loop in the replay tool's line forms: the
//                        raw report the pass used (`reporte`) or, when that report cannot tell it
//                        (another transport, a state the chain made itself), the state (`t`, axes,
//                        `buttons`); before a pass, the changes it is the first to see (`ajuste`,
//                        `arma`, `lanzar`, `calibrar`). Times are the engine's clock, exact.
//
// Threads: the engine tells the recorder each tick and each outside launch or calibration under
// its lock (ObservadorMotor); the reader thread hands it each raw report. What each pass leaves
// (its time, state and raw report, copied) goes into a bounded ring that never blocks (a line
// that does not fit is counted as lost, and told); a thread of its own writes the lines out of it,
// compresses and writes them. A write that fails (a full disk) ends the recording with a
// warning; the chain never waits on it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "comun/cerrojos.hpp"
#include "comun/json.hpp"
#include "motor/engine.hpp"

namespace quorrel::sesiones {

inline constexpr int VERSION_SESION = 1;
inline constexpr std::string_view FORMATO_SESION = "quorrel-sesion";
inline constexpr std::string_view ARCHIVO_MANIFIESTO = "sesion.json";
inline constexpr std::string_view ARCHIVO_LINEAS = "sesion.jsonl.gz";

// The recording could not start (a folder that cannot be made or written).
class ErrorGrabacion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EstadoGrabacion {
  bool grabando = false;
  std::string carpeta;
  std::int64_t bytes = 0;       // compressed, written so far
  double duracion_s = 0.0;      // engine time from the first line to the last
  std::int64_t lineas = 0;      // written
  std::int64_t perdidas = 0;    // did not fit in the ring
  std::string error;            // why it stopped by itself; empty otherwise
  Json a_json() const;          // {"grabando", "carpeta", "bytes", "duracion_s", "lineas", "perdidas", "error"}
};

class Grabadora final : public ObservadorMotor {
 public:
  struct Opciones {
    std::filesystem::path carpeta;
    std::size_t capacidad = 4u << 20;  // bytes of the ring: some seconds of lines
    double volcado_s = 0.5;            // how often what is written reaches the file whole
  };

  // Makes the folder (it must not hold a recording already), writes the manifest and the three
  // files, and starts the writing thread. Then attach it: `motor.poner_observador(...)`, and the
  // reader's `on_reporte` to `reporte`. Throws ErrorGrabacion.
  Grabadora(Opciones opciones, const EngineConfig& config, const Json& macros,
            const std::string& armas);
  ~Grabadora() override;  // parar()
  Grabadora(const Grabadora&) = delete;
  Grabadora& operator=(const Grabadora&) = delete;

  // Writes what is left, closes the file and completes the manifest. Detach it from the engine
  // first. Harmless twice.
  void parar();

  // The reader thread: a raw report that parsed and the state it gave.
  void reporte(std::span<const std::uint8_t> datos, const PadState& estado);

  void tick(const PadState& entrada, double ahora, const EngineConfig& config,
            std::uint64_t escrituras) override;
  void tras_tick(const EngineConfig& config, std::uint64_t escrituras) override;
  void lanzado(std::string_view nombre, double ahora) override;
  void calibracion(bool armada) override;

  EstadoGrabacion estado() const;

 private:
  struct Nucleo;
  std::shared_ptr<Nucleo> _n;
};

// Starts a recording of `motor` into `carpeta`: takes its settings, macros and weapons as they are
// and attaches the recorder to it. The caller hands the reader's raw reports to `reporte` and,
// to stop, detaches it (`motor.poner_observador(nullptr)`) and calls `parar`.
std::shared_ptr<Grabadora> grabar(Engine& motor, const std::filesystem::path& carpeta);

// The recording in progress, if any, shared by whoever starts and stops it and the reader's tap.
class PuntoGrabacion {
 public:
  // The reader thread's raw reports, handed to the recording in progress.
  void reporte(std::span<const std::uint8_t> datos, const PadState& estado);
  // Starts recording `motor` into `carpeta`. Throws ErrorGrabacion (one is already running, or the
  // folder cannot be written).
  void iniciar(Engine& motor, const std::filesystem::path& carpeta);
  // Stops the recording in progress (detaching it from `motor`); its last state, or nothing when
  // none was running.
  std::optional<EstadoGrabacion> parar(Engine& motor);
  // The recording in progress, or the last one made.
  std::optional<EstadoGrabacion> estado() const;

 private:
  mutable Mutex _m;
  std::shared_ptr<Grabadora> _g QUORREL_GUARDED_BY(_m);
  std::optional<EstadoGrabacion> _ultima QUORREL_GUARDED_BY(_m);
};

// A recording folder's manifest, checked: it must be a session of a version this program reads.
// Throws ErrorGrabacion naming what is wrong.
Json leer_manifiesto(const std::filesystem::path& carpeta);

}  // namespace quorrel::sesiones
