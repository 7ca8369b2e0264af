#include "plataforma/simulado/hid_simulado.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <numbers>

#include "mando/familias.hpp"

namespace quorrel::plataforma {

namespace {
constexpr std::size_t BACKLOG_MAX = 64;  // reports a kernel buffer keeps for a slow reader

template <class Pred>
bool esperar_hasta(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double timeout_s,
                   Pred pred) {
  auto plazo = RelojMonotono::now() +
               std::chrono::duration_cast<RelojMonotono::duration>(std::chrono::duration<double>(timeout_s));
  return cv.wait_until(lock, plazo, pred);
}
}  // namespace

struct MandoSimulado::Estado {
  mutable std::mutex m;
  mutable std::condition_variable cv;

  InfoHid info;
  bool enchufado = true;
  std::uint64_t conexion = 0;  // grows at each unplug: handles of an older connection are dead

  std::deque<ReporteCrudo> cola;
  GeneradorReportes generador;
  RelojMonotono::duration periodo{};
  RelojMonotono::time_point inicio{};  // due time of slot 0
  std::uint64_t siguiente = 0;         // next slot to deliver
  bool silencio = false;

  std::optional<std::string> negar;
  std::vector<ReporteCrudo> respuestas;
  std::vector<std::uint8_t> pedidas;
  std::vector<ReporteCrudo> enviadas;
  bool rechazar_luz = false;
  std::vector<ReporteCrudo> escrituras;
  std::size_t rechazadas = 0;

  std::uint64_t entregados = 0;
  std::size_t esperando = 0;                // reads blocked right now
  std::uint64_t entregados_al_esperar = 0;  // deliveries made when the latest read blocked
  std::size_t aperturas = 0;
  std::size_t abiertos = 0;
  AlEntregar hook;
  AlEntregar hook_escritura;
  std::optional<RelojMonotono::time_point> ultima;

  // Keeps the slot numbering going but makes the next slot due now (after silence or a replug,
  // a real device starts sending again; it does not burst what it never sent).
  void reanudar_generador() {
    if (generador) inicio = RelojMonotono::now() - periodo * static_cast<RelojMonotono::rep>(siguiente);
  }
};

class MandoSimulado::Manejador final : public DispositivoHid {
 public:
  Manejador(std::shared_ptr<Estado> e, std::uint64_t conexion) : _e(std::move(e)), _conexion(conexion) {}
  ~Manejador() override { cerrar(); }

  Lectura leer(std::span<std::uint8_t> destino, int timeout_ms) override {
    std::unique_lock lock(_e->m);
    const auto plazo = RelojMonotono::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
      if (!vivo()) return {EstadoLectura::error_dispositivo, 0};
      std::optional<RelojMonotono::time_point> despertar;
      if (!_e->silencio) {
        if (!_e->cola.empty()) {
          ReporteCrudo r = std::move(_e->cola.front());
          _e->cola.pop_front();
          return entregar(lock, r, destino);
        }
        if (_e->generador) {
          auto ahora = RelojMonotono::now();
          auto debido = _e->inicio + _e->periodo * static_cast<RelojMonotono::rep>(_e->siguiente);
          if (debido <= ahora) {
            auto atraso = static_cast<std::uint64_t>((ahora - debido) / _e->periodo);
            if (atraso >= BACKLOG_MAX) _e->siguiente += atraso - (BACKLOG_MAX - 1);
            std::uint64_t n = _e->siguiente++;
            double t = std::chrono::duration<double>(_e->periodo * static_cast<RelojMonotono::rep>(n)).count();
            ReporteCrudo r = _e->generador(n, t);
            return entregar(lock, r, destino);
          }
          despertar = debido;
        }
      }
      if (timeout_ms >= 0) {
        if (RelojMonotono::now() >= plazo) return {EstadoLectura::plazo_vencido, 0};
        if (!despertar || *despertar > plazo) despertar = plazo;
      }
      ++_e->esperando;
      _e->entregados_al_esperar = _e->entregados;
      _e->cv.notify_all();
      if (despertar) {
        _e->cv.wait_until(lock, *despertar);
      } else {
        _e->cv.wait(lock);
      }
      --_e->esperando;
    }
  }

  bool escribir(std::span<const std::uint8_t> reporte) override {
    std::unique_lock lock(_e->m);
    if (!vivo() || reporte.empty()) return false;
    if (_e->rechazar_luz) {
      ++_e->rechazadas;
    } else {
      _e->escrituras.emplace_back(reporte.begin(), reporte.end());
    }
    _e->cv.notify_all();
    const bool aceptada = !_e->rechazar_luz;
    AlEntregar hook = aceptada ? _e->hook_escritura : AlEntregar{};
    lock.unlock();
    if (hook) hook(RelojMonotono::now(), reporte);
    return aceptada;
  }

  std::size_t leer_caracteristica(std::span<std::uint8_t> destino) override {
    std::lock_guard lock(_e->m);
    if (!vivo() || destino.empty()) return 0;
    _e->pedidas.push_back(destino[0]);
    _e->cv.notify_all();
    for (const auto& r : _e->respuestas) {
      if (r.empty() || r[0] != destino[0]) continue;
      const std::size_t n = std::min(r.size(), destino.size());
      std::copy_n(r.begin(), n, destino.begin());
      return n;
    }
    return 0;
  }

  bool enviar_caracteristica(std::span<const std::uint8_t> reporte) override {
    std::lock_guard lock(_e->m);
    if (!vivo() || reporte.empty()) return false;
    _e->enviadas.emplace_back(reporte.begin(), reporte.end());
    _e->cv.notify_all();
    return true;
  }

  void cerrar() noexcept override {
    std::lock_guard lock(_e->m);
    if (_cerrado) return;
    _cerrado = true;
    --_e->abiertos;
    _e->cv.notify_all();
  }

 private:
  bool vivo() const { return !_cerrado && _e->enchufado && _e->conexion == _conexion; }

  Lectura entregar(std::unique_lock<std::mutex>& lock, const ReporteCrudo& r, std::span<std::uint8_t> destino) {
    std::size_t n = std::min(r.size(), destino.size());
    std::copy_n(r.begin(), n, destino.begin());
    auto ahora = RelojMonotono::now();
    ++_e->entregados;
    _e->ultima = ahora;
    AlEntregar hook = _e->hook;
    _e->cv.notify_all();
    lock.unlock();
    if (hook) hook(ahora, std::span<const std::uint8_t>(destino.data(), n));
    return {EstadoLectura::datos, n};
  }

  std::shared_ptr<Estado> _e;
  std::uint64_t _conexion;
  bool _cerrado = false;  // guarded by _e->m
};

MandoSimulado::MandoSimulado(std::uint16_t vendor_id, std::uint16_t product_id, std::string path)
    : _estado(std::make_shared<Estado>()) {
  _estado->info.vendor_id = vendor_id;
  _estado->info.product_id = product_id;
  _estado->info.path = std::move(path);
  _estado->info.manufacturer_string = "Quorrel";
  _estado->info.product_string = "mando simulado";
  _estado->info.interface_number = 3;
  _estado->info.bus = BusHid::usb;
}

MandoSimulado::~MandoSimulado() = default;

InfoHid MandoSimulado::info() const {
  std::lock_guard lock(_estado->m);
  return _estado->info;
}

bool MandoSimulado::enchufado() const {
  std::lock_guard lock(_estado->m);
  return _estado->enchufado;
}

void MandoSimulado::reproducir(GeneradorReportes generador, double reportes_por_segundo) {
  std::lock_guard lock(_estado->m);
  double hz = reportes_por_segundo > 0 ? reportes_por_segundo : 1000.0;
  _estado->generador = std::move(generador);
  _estado->periodo = std::max<RelojMonotono::duration>(
      std::chrono::duration_cast<RelojMonotono::duration>(std::chrono::duration<double>(1.0 / hz)),
      RelojMonotono::duration(1));
  _estado->siguiente = 0;
  _estado->inicio = RelojMonotono::now();
  _estado->cv.notify_all();
}

void MandoSimulado::detener_reproduccion() {
  std::lock_guard lock(_estado->m);
  _estado->generador = nullptr;
  _estado->cv.notify_all();
}

void MandoSimulado::empujar(ReporteCrudo reporte) {
  std::lock_guard lock(_estado->m);
  _estado->cola.push_back(std::move(reporte));
  _estado->cv.notify_all();
}

std::size_t MandoSimulado::pendientes() const {
  std::lock_guard lock(_estado->m);
  return _estado->cola.size();
}

void MandoSimulado::silenciar(bool silencio) {
  std::lock_guard lock(_estado->m);
  if (_estado->silencio && !silencio) _estado->reanudar_generador();
  _estado->silencio = silencio;
  _estado->cv.notify_all();
}

void MandoSimulado::desenchufar() {
  std::lock_guard lock(_estado->m);
  if (!_estado->enchufado) return;
  _estado->enchufado = false;
  ++_estado->conexion;
  _estado->cv.notify_all();
}

void MandoSimulado::enchufar(std::optional<std::uint16_t> product_id) {
  std::lock_guard lock(_estado->m);
  if (product_id) _estado->info.product_id = *product_id;
  if (!_estado->enchufado) {
    _estado->enchufado = true;
    _estado->reanudar_generador();
  }
  _estado->cv.notify_all();
}

void MandoSimulado::negar_apertura(std::optional<std::string> error_sistema) {
  std::lock_guard lock(_estado->m);
  _estado->negar = std::move(error_sistema);
}

void MandoSimulado::poner_bus(BusHid bus) {
  std::lock_guard lock(_estado->m);
  _estado->info.bus = bus;
}

void MandoSimulado::poner_instancia(std::string instancia) {
  std::lock_guard lock(_estado->m);
  _estado->info.instancia = std::move(instancia);
}

void MandoSimulado::responder_caracteristica(ReporteCrudo respuesta) {
  std::lock_guard lock(_estado->m);
  if (respuesta.empty()) return;
  std::erase_if(_estado->respuestas, [&](const ReporteCrudo& r) { return r[0] == respuesta[0]; });
  _estado->respuestas.push_back(std::move(respuesta));
}

std::vector<std::uint8_t> MandoSimulado::caracteristicas_pedidas() const {
  std::lock_guard lock(_estado->m);
  return _estado->pedidas;
}

std::vector<ReporteCrudo> MandoSimulado::caracteristicas_enviadas() const {
  std::lock_guard lock(_estado->m);
  return _estado->enviadas;
}

void MandoSimulado::rechazar_luz(bool rechazar) {
  std::lock_guard lock(_estado->m);
  _estado->rechazar_luz = rechazar;
}

std::vector<ReporteCrudo> MandoSimulado::escrituras() const {
  std::lock_guard lock(_estado->m);
  return _estado->escrituras;
}

std::size_t MandoSimulado::escrituras_rechazadas() const {
  std::lock_guard lock(_estado->m);
  return _estado->rechazadas;
}

std::uint64_t MandoSimulado::entregados() const {
  std::lock_guard lock(_estado->m);
  return _estado->entregados;
}

std::size_t MandoSimulado::aperturas() const {
  std::lock_guard lock(_estado->m);
  return _estado->aperturas;
}

bool MandoSimulado::abierto() const {
  std::lock_guard lock(_estado->m);
  return _estado->abiertos > 0;
}

void MandoSimulado::al_entregar(AlEntregar hook) {
  std::lock_guard lock(_estado->m);
  _estado->hook = std::move(hook);
}

void MandoSimulado::al_escribir(AlEntregar hook) {
  std::lock_guard lock(_estado->m);
  _estado->hook_escritura = std::move(hook);
}

std::optional<RelojMonotono::time_point> MandoSimulado::ultima_entrega() const {
  std::lock_guard lock(_estado->m);
  return _estado->ultima;
}

bool MandoSimulado::esperar_escrituras(std::size_t n, double timeout_s) const {
  std::unique_lock lock(_estado->m);
  return esperar_hasta(lock, _estado->cv, timeout_s, [&] { return _estado->escrituras.size() >= n; });
}

bool MandoSimulado::esperar_aperturas(std::size_t n, double timeout_s) const {
  std::unique_lock lock(_estado->m);
  return esperar_hasta(lock, _estado->cv, timeout_s, [&] { return _estado->aperturas >= n; });
}

bool MandoSimulado::esperar_entregados(std::uint64_t n, double timeout_s) const {
  std::unique_lock lock(_estado->m);
  return esperar_hasta(lock, _estado->cv, timeout_s, [&] { return _estado->entregados >= n; });
}

bool MandoSimulado::esperar_en_reposo(double timeout_s) const {
  std::unique_lock lock(_estado->m);
  return esperar_hasta(lock, _estado->cv, timeout_s, [&] {
    return _estado->cola.empty() && _estado->esperando > 0 && _estado->entregados_al_esperar == _estado->entregados;
  });
}

std::unique_ptr<DispositivoHid> MandoSimulado::abrir_manejador() {
  std::lock_guard lock(_estado->m);
  if (!_estado->enchufado) throw ErrorAperturaHid("No such device");
  if (_estado->negar) throw ErrorAperturaHid(*_estado->negar);
  ++_estado->aperturas;
  ++_estado->abiertos;
  _estado->cv.notify_all();
  return std::make_unique<Manejador>(_estado, _estado->conexion);
}

std::shared_ptr<MandoSimulado> HidSimulado::agregar(std::uint16_t vendor_id, std::uint16_t product_id,
                                                    std::string path) {
  std::lock_guard lock(_mutex);
  if (path.empty()) path = "sim:" + std::to_string(_mandos.size());
  auto mando = std::make_shared<MandoSimulado>(vendor_id, product_id, std::move(path));
  _mandos.push_back(mando);
  return mando;
}

std::vector<InfoHid> HidSimulado::enumerar() {
  std::lock_guard lock(_mutex);
  std::vector<InfoHid> lista;
  for (const auto& m : _mandos) {
    std::lock_guard lm(m->_estado->m);
    if (m->_estado->enchufado) lista.push_back(m->_estado->info);
  }
  return lista;
}

std::unique_ptr<DispositivoHid> HidSimulado::abrir(const std::string& path) {
  std::shared_ptr<MandoSimulado> elegido;
  {
    std::lock_guard lock(_mutex);
    for (const auto& m : _mandos) {
      std::lock_guard lm(m->_estado->m);
      if (m->_estado->enchufado && m->_estado->info.path == path) {
        elegido = m;
        break;
      }
    }
  }
  if (!elegido) throw ErrorAperturaHid("No such device");
  return elegido->abrir_manejador();
}

std::vector<std::shared_ptr<MandoSimulado>> HidSimulado::mandos() const {
  std::lock_guard lock(_mutex);
  return _mandos;
}

std::shared_ptr<MandoSimulado> HidSimulado::mando(const std::string& path) const {
  std::lock_guard lock(_mutex);
  for (const auto& m : _mandos) {
    std::lock_guard lm(m->_estado->m);
    if (m->_estado->info.path == path) return m;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

ReporteCrudo reporte_de_estado(const PadState& estado) {
  const auto r = reporte_dualsense(estado);
  return ReporteCrudo(r.begin(), r.end());
}

GeneradorReportes guion_edge() {
  return [](std::uint64_t n, double t) {
    constexpr double DOS_PI = 2.0 * std::numbers::pi;
    PadState s;
    // Left stick: a wide circle every 2 s; right stick: a smaller one the other way every 1.3 s.
    s.lx = 0.8 * std::cos(DOS_PI * t / 2.0);
    s.ly = 0.8 * std::sin(DOS_PI * t / 2.0);
    s.rx = 0.5 * std::cos(-DOS_PI * t / 1.3);
    s.ry = 0.5 * std::sin(-DOS_PI * t / 1.3);
    // Every 4 s: aim with L2 (1.5 s to 3.2 s), fire with R2 (2.0 s to 3.0 s), each eased in and out.
    double fase = std::fmod(t, 4.0);
    auto tirar = [](double x, double desde, double hasta) {
      if (x <= desde || x >= hasta) return 0.0;
      return std::sin(std::numbers::pi * (x - desde) / (hasta - desde));
    };
    s.l2 = tirar(fase, 1.5, 3.2);
    s.r2 = tirar(fase, 2.0, 3.0);
    Botones b;
    if (s.l2 > 0.0) b.poner(Boton::L2);
    if (s.r2 > 0.0) b.poner(Boton::R2);
    // A face button tapped for 120 ms every 1.5 s, going round the four.
    constexpr Boton CARAS[] = {Boton::CROSS, Boton::SQUARE, Boton::TRIANGLE, Boton::CIRCLE};
    auto ciclo = static_cast<std::uint64_t>(t / 1.5);
    if (std::fmod(t, 1.5) < 0.12) b.poner(CARAS[ciclo % 4]);
    // The Edge's right function button every 7 s, for 150 ms (by default it plays a macro). The
    // left one flips rapid fire by default, a setting that is saved: a demonstration run on a
    // player's data folder must leave the player's settings as they were, so it is never pressed.
    double fase_fn = std::fmod(t, 7.0);
    if (fase_fn >= 5.0 && fase_fn < 5.15) b.poner(Boton::FN_RIGHT);
    s.buttons = b;
    s.seq = static_cast<int>(n & 0xFF);
    // Held in the hands and swaying: a slow pitch and roll, a yaw that follows the left stick's
    // circle; gravity tilts with them. The clock runs with the script.
    const float balanceo = static_cast<float>(std::sin(DOS_PI * t / 3.0));
    const float cabeceo = static_cast<float>(std::cos(DOS_PI * t / 5.0));
    s.movimiento.giro_x = 40.0f * cabeceo;
    s.movimiento.giro_y = static_cast<float>(180.0 * std::cos(DOS_PI * t / 2.0));
    s.movimiento.giro_z = 25.0f * balanceo;
    s.movimiento.acel_x = 0.2f * balanceo;
    s.movimiento.acel_y = 0.95f;
    s.movimiento.acel_z = 0.25f * cabeceo;
    s.movimiento.marca_us = static_cast<std::uint32_t>(std::fmod(std::nearbyint(t * 1e6), 4294967296.0));
    s.movimiento.presente = true;
    // Every 5 s a finger sweeps the touchpad left to right in 1 s (a new touch id each time);
    // halfway through a second finger rests at the bottom right for 300 ms.
    const double fase_tactil = std::fmod(t, 5.0);
    const auto toque = static_cast<std::uint8_t>(static_cast<std::uint64_t>(t / 5.0) * 2 % 128);
    s.tactil[0].id = toque;
    s.tactil[1].id = static_cast<std::uint8_t>((toque + 1) % 128);
    if (fase_tactil < 1.0) {
      s.tactil[0].activo = true;
      s.tactil[0].x = static_cast<float>(fase_tactil);
      s.tactil[0].y = 0.3f + 0.1f * static_cast<float>(std::sin(DOS_PI * fase_tactil));
    }
    if (fase_tactil >= 0.5 && fase_tactil < 0.8) s.tactil[1] = {true, s.tactil[1].id, 0.85f, 0.8f};
    s.bateria = {75, false};
    return reporte_de_estado(s);
  };
}

std::shared_ptr<HidSimulado> hid_demo() {
  auto hid = std::make_shared<HidSimulado>();
  auto edge = hid->agregar(SONY_VID, PID_EDGE, "sim:dualsense-edge");
  edge->reproducir(guion_edge(), 1000.0);
  return hid;
}

}  // namespace quorrel::plataforma
