// Who may ask the service: logind's session files read as logind writes them, root, the group.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoyo/carpeta_temporal.hpp"
#include "servicio/permisos.hpp"

namespace quorrel::servicio {
namespace {

constexpr const char* LOCAL =
    "# This is private data. Do not parse.\nUID=1000\nUSER=ana\nACTIVE=1\nIS_DISPLAY=1\n"
    "STATE=active\nREMOTE=0\nTYPE=x11\nCLASS=user\nSEAT=seat0\nLEADER=812\n";

TEST(SesionLocal, SoloUnaSesionActivaEnUnPuestoDelMismoUsuario) {
  EXPECT_TRUE(sesion_local_activa(LOCAL, 1000));
  EXPECT_FALSE(sesion_local_activa(LOCAL, 1001));
  const std::string base = LOCAL;
  auto cambiar = [&](const std::string& de, const std::string& a) {
    std::string t = base;
    t.replace(t.find(de), de.size(), a);
    return t;
  };
  EXPECT_FALSE(sesion_local_activa(cambiar("SEAT=seat0", "SEAT="), 1000));          // ssh, no seat
  EXPECT_FALSE(sesion_local_activa(cambiar("REMOTE=0", "REMOTE=1"), 1000));
  EXPECT_FALSE(sesion_local_activa(cambiar("ACTIVE=1", "ACTIVE=0"), 1000));         // switched away
  EXPECT_FALSE(sesion_local_activa(cambiar("STATE=active", "STATE=closing"), 1000));
  EXPECT_FALSE(sesion_local_activa(cambiar("UID=1000", "UID=10000"), 1000));
}

TEST(RechazoPermiso, RaizGrupoOSesion) {
  prueba::CarpetaTemporal carpeta("sesiones");
  ReglasPermiso reglas;
  reglas.sesiones = carpeta.raiz;
  reglas.grupo = 990;
  const Credenciales ana{10, 1000, 1000, {}};
  ASSERT_TRUE(rechazo_permiso(ana, reglas));
  EXPECT_NE(rechazo_permiso(ana, reglas)->find("«quorrel»"), std::string::npos);
  EXPECT_FALSE(rechazo_permiso(Credenciales{10, 1000, 1000, {24, 990}}, reglas));
  EXPECT_FALSE(rechazo_permiso(Credenciales{10, 1000, 990, {}}, reglas));
  EXPECT_FALSE(rechazo_permiso(Credenciales{1, 0, 0, {}}, reglas));
  reglas.raiz_siempre = false;
  EXPECT_TRUE(rechazo_permiso(Credenciales{1, 0, 0, {}}, reglas));
  std::ofstream(carpeta.raiz / "c2") << LOCAL;
  EXPECT_FALSE(rechazo_permiso(ana, reglas));
}

}  // namespace
}  // namespace quorrel::servicio
