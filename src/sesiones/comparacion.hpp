#pragma once
// Replaying one session under two configurations side by side, and the summary of what differs
// that a player reads: per stick the mean and largest difference of the position the game gets,
// the recoil pull of each burst, the buttons whose timing changes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "almacen/armas.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "sesiones/simulacion.hpp"

namespace quorrel::sesiones {

// What one replay runs with.
struct Configuracion {
  std::string nombre;  // as the summary names it
  EngineConfig config;
  TablaMacros macros;
  TablaArmas armas;
};

class Comparacion {
 public:
  Comparacion(Configuracion a, Configuracion b);
  ~Comparacion();
  Comparacion(const Comparacion&) = delete;
  Comparacion& operator=(const Comparacion&) = delete;

  // One input line, replayed under both.
  void linea(std::string_view texto, long numero);

  // Every output line was the same under both.
  bool iguales() const { return _lineas_distintas == 0; }
  // The summary, in Spanish, one fact a line.
  std::string resumen() const;

 private:
  struct Lado;
  struct Rafaga {
    double inicio = 0.0;
    double fin = 0.0;
    double tiron_a = 0.0;  // sums until the burst ends, then means
    double tiron_b = 0.0;
    long ticks = 0;
  };
  struct Dif {
    double suma = 0.0;
    double maximo = 0.0;
    double t_maximo = 0.0;
    void anadir(double d, double t);
  };

  std::string _ajustes_distintos;  // one line per setting that differs, "  name: A → B"
  std::unique_ptr<Lado> _a;
  std::unique_ptr<Lado> _b;
  std::string _sa, _sb;  // reused output buffers
  long _lineas = 0;
  long _lineas_distintas = 0;
  long _ticks = 0;
  double _t0 = 0.0;
  double _t_fin = 0.0;
  std::array<Dif, 4> _dif{};  // left stick, right stick, L2, R2
  std::vector<Rafaga> _rafagas;
  bool _en_rafaga = false;
  // Per button, the times its state changed under each configuration.
  std::array<std::vector<double>, NUM_BOTONES> _cambios_a, _cambios_b;
  Botones _ultimos_a, _ultimos_b;
};

}  // namespace quorrel::sesiones
