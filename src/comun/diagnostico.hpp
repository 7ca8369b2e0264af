#pragma once
// The message channel. Warnings and notices are records (level, text) handed to one sink that the
// composition root chooses: the command-line programs print them, the panel collects them to show
// them. Code below the entries never prints; it posts.
//
// Until a sink is chosen, records wait (the oldest LIMITE_PENDIENTES at most) and reach the first
// sink chosen, so that nothing said during start-up is lost. Records reach the sink one at a time,
// in the order posted, from the thread that posts them.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {

enum class Nivel {
  nota,   // something the user may like to know ("the executable is now called ...")
  aviso,  // something went wrong and the program carries on (the "AVISO: " lines)
  error,  // a part of the program failed (a callback that threw, a device error)
};

struct Mensaje {
  Nivel nivel = Nivel::aviso;
  std::string texto;

  bool operator==(const Mensaje&) const = default;
};

class Sumidero {
 public:
  virtual ~Sumidero() = default;
  // Called with the channel's lock held: must not post to the channel itself.
  virtual void recibir(const Mensaje& mensaje) = 0;
};

inline constexpr std::size_t LIMITE_PENDIENTES = 1000;

// Posts one record.
void publicar(Nivel nivel, std::string texto);
// A warning: what the command-line programs print as "AVISO: " followed by the text.
void aviso(std::string_view texto);
// A notice.
void nota(std::string_view texto);

// Chooses the sink (nullptr: none, records wait again) and returns the one it replaces. Records
// waiting for a sink are delivered to the new one at once.
std::shared_ptr<Sumidero> poner_sumidero(std::shared_ptr<Sumidero> sumidero);

// Collects records for whoever shows them (the panel), keeping the newest `capacidad`.
// Thread-safe.
class SumideroColector : public Sumidero {
 public:
  explicit SumideroColector(std::size_t capacidad = 200) : _capacidad(capacidad) {}
  void recibir(const Mensaje& mensaje) override;
  // Every record held, oldest first, leaving none.
  std::vector<Mensaje> tomar();
  // How many records did not fit and were dropped, oldest first, since the start.
  std::size_t descartados() const;

 private:
  mutable std::mutex _cerrojo;
  std::deque<Mensaje> _mensajes;
  std::size_t _capacidad;
  std::size_t _descartados = 0;
};

// A warning for a failure that repeats (a save tried every few seconds): said once, then again
// only when its text changes or after the operation worked again.
class AvisoSinRepetir {
 public:
  // Posts `texto` as a warning unless it is the same text as the last failure.
  void fallo(const std::string& texto);
  // The operation worked: the next failure is said again.
  void exito();

 private:
  std::mutex _cerrojo;
  std::optional<std::string> _ultimo;
};

}  // namespace quorrel
