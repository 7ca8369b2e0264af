#include "sesion_anfitrion.hpp"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "cadena/virtual_pad.hpp"
#include "comun/json.hpp"
#include "mando/sony_dualshock4.hpp"
#include "nodos.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "traspaso.hpp"

namespace quorrel::kernel {

namespace {

// A frame with the time of the pass (replay) or the event (game side) that first showed it.
struct Paso {
  double t = 0;
  Cuadro c;
};

// What both Sony drivers make of the virtual pad's report on its event nodes: each axis byte as
// it is, the hat as one step on each of two axes, one key per button (the touchpad click on the
// touchpad node). The keys are those the guest's frames keep.
Cuadro cuadro_del_reporte(const ReporteDs4& r) {
  Cuadro c;
  c.ejes = {{ABS_X, r.bThumbLX}, {ABS_Y, r.bThumbLY}, {ABS_RX, r.bThumbRX},
            {ABS_RY, r.bThumbRY}, {ABS_Z, r.bTriggerL}, {ABS_RZ, r.bTriggerR}};
  // From north clockwise; rest last.
  static constexpr int HAT[9][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, 0}};
  const auto h = valor_cruceta_ds4(r.cruceta);
  c.ejes[ABS_HAT0X] = HAT[h][0];
  c.ejes[ABS_HAT0Y] = HAT[h][1];
  static constexpr std::pair<BotonDs4, int> BOTONES[] = {
      {BotonDs4::DS4_BUTTON_CROSS, BTN_SOUTH},        {BotonDs4::DS4_BUTTON_CIRCLE, BTN_EAST},
      {BotonDs4::DS4_BUTTON_SQUARE, BTN_WEST},        {BotonDs4::DS4_BUTTON_TRIANGLE, BTN_NORTH},
      {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, BTN_TL},   {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, BTN_TR},
      {BotonDs4::DS4_BUTTON_TRIGGER_LEFT, BTN_TL2},   {BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, BTN_TR2},
      {BotonDs4::DS4_BUTTON_THUMB_LEFT, BTN_THUMBL},  {BotonDs4::DS4_BUTTON_THUMB_RIGHT, BTN_THUMBR},
      {BotonDs4::DS4_BUTTON_OPTIONS, BTN_START},      {BotonDs4::DS4_BUTTON_SHARE, BTN_SELECT},
  };
  for (const auto& [b, tecla] : BOTONES) {
    if (r.tiene(b)) c.teclas.insert(tecla);
  }
  if (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_PS)) c.teclas.insert(BTN_MODE);
  if (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD)) c.teclas.insert(BTN_LEFT);
  return c;
}

// Keeps the first of each run of equal frames: the game side gets a frame from each of the
// virtual pad's nodes at every report, and a replay a line at every pass, changed or not.
void anadir_sin_repetir(std::vector<Paso>& v, Paso p) {
  if (v.empty() || !(v.back().c == p.c)) v.push_back(std::move(p));
}

std::string texto(const Paso& p) {
  char t[32];
  std::snprintf(t, sizeof t, "%.4f:", p.t);
  std::string l = linea_de_cuadro(p.c);
  return t + l.substr(l.find(' '));
}

// The replay's states as the game would read them, one per change.
std::vector<Paso> pasos_de_la_repeticion(const std::filesystem::path& salida) {
  VirtualPad pad(std::make_shared<plataforma::BusDs4Simulado>());
  pad.connect();
  std::vector<Paso> pasos;
  std::ifstream f(salida);
  long n = 0;
  for (std::string l; std::getline(f, l);) {
    ++n;
    const Json j = Json::parse(l, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("lx")) {
      ADD_FAILURE() << "replay line " << n << " is not a state: " << l;
      continue;
    }
    pad.apply(estado_de_salida(j));
    anadir_sin_repetir(pasos, {j["t"].get<double>(), cuadro_del_reporte(pad.report())});
  }
  return pasos;
}

// Where in the replay the game side's first frame stands: the latest change, at or before that
// frame's time (a millisecond's slack for the event's stamp), that shows the same frame; a state
// the game has not yet seen may lie between. Nothing when none within `ATRAS` changes.
std::optional<std::size_t> comienzo(const std::vector<Paso>& r, const Paso& primero) {
  constexpr std::size_t ATRAS = 50;
  std::size_t i = 0;
  while (i < r.size() && r[i].t <= primero.t + 0.001) ++i;
  for (std::size_t k = 0; k < ATRAS && i > 0; ++k) {
    --i;
    if (r[i].c == primero.c) return i;
  }
  return std::nullopt;
}

}  // namespace

void comprobar_sesion_grabada(const std::vector<std::string>& consola, const std::string& caso,
                              const std::filesystem::path& trabajo, const std::filesystem::path& bin) {
  std::vector<std::string> errores;
  const auto archivos = archivos_de_consola(consola, caso, errores);
  for (const auto& e : errores) ADD_FAILURE() << caso << ": " << e;
  ASSERT_TRUE(archivos.count("grabacion/sesion.json") && archivos.count("grabacion/sesion.jsonl.gz") &&
              archivos.count(ARCHIVO_JUEGO))
      << caso << ": the guest brought out " << archivos.size() << " files, not the recording and the game side";

  // The folder as the guest had it.
  const auto carpeta = trabajo / ("grabacion-" + caso);
  std::filesystem::remove_all(carpeta);
  for (const auto& [nombre, contenido] : archivos) {
    if (nombre.rfind("grabacion/", 0) != 0) continue;
    const auto ruta = carpeta / nombre.substr(std::string("grabacion/").size());
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << contenido;
  }
  const Json manifiesto = Json::parse(archivos.at("grabacion/sesion.json"), nullptr, false);
  ASSERT_TRUE(manifiesto.is_object()) << archivos.at("grabacion/sesion.json");
  EXPECT_EQ(manifiesto.value("completa", false), true) << manifiesto.dump();
  EXPECT_EQ(manifiesto.value("perdidas", -1), 0) << manifiesto.dump();
  std::printf("%s: recording of %s lines, %s bytes, %s s\n", caso.c_str(), manifiesto.value("lineas", Json()).dump().c_str(),
              manifiesto.value("bytes", Json()).dump().c_str(), manifiesto.value("duracion_s", Json()).dump().c_str());

  const auto salida = trabajo / ("repeticion-" + caso + ".out");
  const auto avisos = trabajo / ("repeticion-" + caso + ".err");
  const std::string orden = "'" + (bin / "quorrel-sim").string() + "' --sesion '" + carpeta.string() + "' > '" +
                            salida.string() + "' 2> '" + avisos.string() + "'";
  ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
  {
    std::ifstream f(avisos);
    std::stringstream t;
    t << f.rdbuf();
    EXPECT_EQ(t.str(), "") << "quorrel-sim warned while replaying the recording";
  }
  const auto repeticion = pasos_de_la_repeticion(salida);

  std::vector<Paso> juego;
  {
    std::istringstream f(archivos.at(ARCHIVO_JUEGO));
    for (std::string l; std::getline(f, l);) {
      const auto c = cuadro_de_linea(l);
      ASSERT_TRUE(c) << "a game-side frame that does not read: " << l;
      anadir_sin_repetir(juego, {std::chrono::duration<double>(c->cuando.time_since_epoch()).count(), *c});
    }
  }
  ASSERT_GE(juego.size(), 10u) << caso << ": the game side saw too few changes";
  ASSERT_FALSE(repeticion.empty());
  std::printf("%s: %zu changes on the game side, %zu in the replay of the whole run\n", caso.c_str(), juego.size(),
              repeticion.size());

  // The game side's frames must be a run of the replay's, in order and equal in every value.
  const auto i0 = comienzo(repeticion, juego[0]);
  ASSERT_TRUE(i0) << caso << ": the game side's first frame {" << texto(juego[0])
                  << "} is none of the replay's changes before it";
  for (std::size_t k = 0; k < juego.size(); ++k) {
    const std::size_t i = *i0 + k;
    if (i < repeticion.size() && repeticion[i].c == juego[k].c) continue;
    std::string contexto;
    for (std::size_t j = k > 2 ? k - 2 : 0; j < std::min(juego.size(), k + 3); ++j) {
      contexto += "\n  game " + texto(juego[j]);
      if (*i0 + j < repeticion.size()) contexto += "\n  replay " + texto(repeticion[*i0 + j]);
    }
    FAIL() << caso << ": change " << k << " of " << juego.size() << " on the game side differs from the replay's:" << contexto;
  }
}

}  // namespace quorrel::kernel
