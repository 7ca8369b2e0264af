#pragma once
// The platform record of the tests: the real files (the tests work in temporary folders), the
// simulated controller, bus and screen, and a clock the test moves by hand. Also two shorthands
// on the real files for arranging and checking them.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/linux/plataforma_linux.hpp"
#include "plataforma/plataforma.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace quorrel::pruebas {

// The files every store test goes through.
inline plataforma::Archivos& disco() { return *plataforma::archivos_posix(); }

// Monotonic seconds that only move when the test says so.
class RelojManual final : public plataforma::Reloj {
 public:
  explicit RelojManual(double inicio = 0.0) : _ahora(inicio) {}
  double segundos() override { return _ahora.load(); }
  void poner(double s) { _ahora.store(s); }
  void avanzar(double s) { _ahora.store(_ahora.load() + s); }

 private:
  std::atomic<double> _ahora;
};

// The machine's record with the simulated controller (no device), bus and screen in place of
// the real ones, and no hiding by device nodes.
inline plataforma::Plataforma plataforma_prueba() {
  plataforma::Plataforma p = plataforma::plataforma_linux();
  p.hid = std::make_shared<plataforma::HidSimulado>();
  p.bus = std::make_shared<plataforma::BusDs4Simulado>();
  p.pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  p.nodos = nullptr;
  return p;
}

}  // namespace quorrel::pruebas

namespace quorrel {

// A whole file, atomically replaced, through the real files.
inline void escribir_atomico(const std::filesystem::path& destino, std::string_view contenido) {
  pruebas::disco().reemplazar(destino, contenido);
}
// A whole file; absent when it does not exist or cannot be read.
inline std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  return plataforma::leer_archivo(pruebas::disco(), ruta);
}

}  // namespace quorrel
