// The DualSense's input report 0x01: the byte map the parser reads and the report builder
// writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "mando/sony_dualsense.hpp"

// Counts allocations made on this thread while `contar_asignaciones` is set.
namespace {
thread_local bool contar_asignaciones = false;
thread_local int asignaciones = 0;

void* reservar(std::size_t n) noexcept {
  if (contar_asignaciones) ++asignaciones;
  return std::malloc(n ? n : 1);
}
}  // namespace

// Paired malloc/free throughout; GCC cannot see that through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (void* p = reservar(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorrel {
namespace {

using Reporte = std::vector<std::uint8_t>;

// A neutral report: sticks centred, hat released, nothing pressed.
Reporte neutro() {
  Reporte r(64, 0);
  r[0] = 0x01;
  r[1] = r[2] = r[3] = r[4] = 128;
  r[8] = 0x08;
  return r;
}

// A report the parser must accept.
PadState leer(const Reporte& r) {
  PadState s;
  EXPECT_EQ(analizar_dualsense(r, s), Rechazo::ninguno);
  return s;
}

Reporte reporte(const PadState& s) {
  const auto r = reporte_dualsense(s);
  return Reporte(r.begin(), r.end());
}

TEST(DualSense, EjesYGatillosPorElMapaDeBytes) {
  struct Caso { std::size_t byte; std::uint8_t valor; double PadState::*campo; double esperado; };
  const Caso casos[] = {
      {1, 128, &PadState::lx, 0.0},  {1, 255, &PadState::lx, 1.0},  {1, 0, &PadState::lx, -128.0 / 127.0},
      {2, 128, &PadState::ly, 0.0},  {2, 255, &PadState::ly, -1.0}, {2, 0, &PadState::ly, 128.0 / 127.0},
      {3, 255, &PadState::rx, 1.0},  {3, 0, &PadState::rx, -128.0 / 127.0},
      {4, 255, &PadState::ry, -1.0}, {4, 0, &PadState::ry, 128.0 / 127.0},
      {4, 129, &PadState::ry, -1.0 / 127.0},
      {5, 0, &PadState::l2, 0.0},    {5, 255, &PadState::l2, 1.0},  {5, 1, &PadState::l2, 1.0 / 255.0},
      {6, 0, &PadState::r2, 0.0},    {6, 255, &PadState::r2, 1.0},  {6, 51, &PadState::r2, 0.2},
  };
  for (const auto& c : casos) {
    auto r = neutro();
    r[c.byte] = c.valor;
    PadState s = leer(r);
    EXPECT_DOUBLE_EQ(s.*c.campo, c.esperado) << "byte " << c.byte << " = " << int(c.valor);
    // Only the field of that byte moves (from what the neutral report reads: a full report
    // also carries motion, touch and battery).
    PadState esperado = leer(neutro());
    esperado.*c.campo = s.*c.campo;
    EXPECT_EQ(s, esperado) << "byte " << c.byte;
  }
  auto r = neutro();
  r[7] = 200;
  EXPECT_EQ(leer(r).seq, 200);
}

TEST(DualSense, CadaBitDaSuBoton) {
  struct Caso { std::size_t byte; unsigned bit; std::optional<Boton> boton; };
  const Caso casos[] = {
      {8, 4, Boton::SQUARE},   {8, 5, Boton::CROSS},    {8, 6, Boton::CIRCLE},   {8, 7, Boton::TRIANGLE},
      {9, 0, Boton::L1},       {9, 1, Boton::R1},       {9, 2, Boton::L2},       {9, 3, Boton::R2},
      {9, 4, Boton::CREATE},   {9, 5, Boton::OPTIONS},  {9, 6, Boton::L3},       {9, 7, Boton::R3},
      {10, 0, Boton::PS},      {10, 1, Boton::TOUCHPAD}, {10, 2, Boton::MUTE},   {10, 3, std::nullopt},
      {10, 4, Boton::FN_LEFT}, {10, 5, Boton::FN_RIGHT}, {10, 6, std::nullopt},  {10, 7, std::nullopt},
  };
  for (const auto& c : casos) {
    auto r = neutro();
    r[c.byte] = static_cast<std::uint8_t>(r[c.byte] | (1u << c.bit));
    Botones esperado;
    if (c.boton) esperado.poner(*c.boton);
    EXPECT_EQ(leer(r).buttons, esperado) << "byte " << c.byte << " bit " << c.bit;
  }
  // Everything at once: all 17 bit buttons, and the unread bits add nothing.
  auto r = neutro();
  r[8] = 0xF8;
  r[9] = 0xFF;
  r[10] = 0xFF;
  EXPECT_EQ(leer(r).buttons.cuantos(), 17);
  EXPECT_FALSE(leer(r).buttons.contiene(Boton::DPAD_UP));
}

TEST(DualSense, Cruceta) {
  using B = Boton;
  const std::vector<Botones> esperado = {
      {B::DPAD_UP}, {B::DPAD_UP, B::DPAD_RIGHT}, {B::DPAD_RIGHT}, {B::DPAD_DOWN, B::DPAD_RIGHT},
      {B::DPAD_DOWN}, {B::DPAD_DOWN, B::DPAD_LEFT}, {B::DPAD_LEFT}, {B::DPAD_UP, B::DPAD_LEFT},
      {}, {}, {}, {}, {}, {}, {}, {},  // 8 released, 9..15 outside the table
  };
  for (unsigned hat = 0; hat < 16; ++hat) {
    auto r = neutro();
    r[8] = static_cast<std::uint8_t>(hat);
    EXPECT_EQ(leer(r).buttons, esperado[hat]) << "hat " << hat;
    // The face bits share the byte and do not disturb the hat.
    r[8] = static_cast<std::uint8_t>(hat | 0x20);
    EXPECT_EQ(leer(r).buttons, esperado[hat] | Botones{B::CROSS}) << "hat " << hat;
  }
}

TEST(DualSense, NoAsignaMemoria) {
  auto r = neutro();
  r[8] = 0xF3;
  r[9] = 0xFF;
  r[10] = 0x37;
  PadState s;
  contar_asignaciones = true;
  const Rechazo rechazo = analizar_dualsense(r, s);
  contar_asignaciones = false;
  EXPECT_EQ(rechazo, Rechazo::ninguno);
  EXPECT_EQ(asignaciones, 0);
  EXPECT_EQ(s.buttons.cuantos(), 4 + 8 + 5 + 2);
}

// The report builder (what the simulated controller sends) is the exact inverse of the parser,
// both ways.
TEST(DualSense, ReporteInversoDelMapa) {
  std::mt19937 azar(7);
  for (int i = 0; i < 500; ++i) {
    Reporte r(64, 0);
    r[0] = 0x01;
    for (std::size_t k = 1; k <= 7; ++k) r[k] = static_cast<std::uint8_t>(azar());
    r[8] = static_cast<std::uint8_t>((azar() & 0xF0) | (azar() % 9));
    r[9] = static_cast<std::uint8_t>(azar());
    r[10] = static_cast<std::uint8_t>(azar() & 0x37);  // the bits that are read
    PadState s = leer(r);
    EXPECT_EQ(reporte(s), r) << "report " << i;
    EXPECT_EQ(leer(reporte(s)), s);
  }
  // Off-grid and out-of-range values land on the nearest raw step, clamped.
  PadState fuera;
  fuera.lx = 5.0;
  fuera.ly = 5.0;
  fuera.r2 = -1.0;
  fuera.buttons = Botones{Boton::DPAD_UP, Boton::DPAD_DOWN};
  auto r = reporte(fuera);
  EXPECT_EQ(r[1], 255);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[8], 0);  // up wins over down
}

}  // namespace
}  // namespace quorrel
