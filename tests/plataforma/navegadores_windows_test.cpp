// The application windows on Windows: which browser is chosen from the registry, the arguments it
// is given, and the window's life as its browser's (a launcher that hands over included).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/carpeta_temporal.hpp"
#include "comun/rutas_utf8.hpp"
#include "plataforma/windows/navegadores_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;

const std::wstring ELECCION =
    L"HKCU\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
const std::wstring APP_PATHS = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const fs::path CHROME = L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const fs::path EDGE = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const fs::path FIREFOX = L"C:\\Program Files\\Mozilla Firefox\\firefox.exe";

TEST(NavegadorDeAplicacion, ElPredeterminadoSiEsDeLaFamiliaSinoElPrimeroQueExiste) {
  using Registro = std::map<std::pair<std::wstring, std::wstring>, std::wstring>;
  const auto predeterminado = [](const std::wstring& id, const std::wstring& orden) {
    return Registro{{{ELECCION, L"ProgId"}, id}, {{L"HKCR\\" + id + L"\\shell\\open\\command", L""}, orden}};
  };
  const auto unir = [](Registro a, const Registro& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const Registro edge_maquina{{{L"HKLM\\" + APP_PATHS + L"msedge.exe", L""}, EDGE.wstring()}};
  const Registro chrome_usuario{{{L"HKCU\\" + APP_PATHS + L"chrome.exe", L""}, L"\"" + CHROME.wstring() + L"\""}};
  struct Caso {
    const char* nombre;
    Registro registro;
    std::vector<fs::path> existen;
    std::optional<fs::path> elegido;
  };
  const std::vector<Caso> casos = {
      {"el predeterminado es de la familia",
       unir(predeterminado(L"ChromeHTML", L"\"" + CHROME.wstring() + L"\" --single-argument %1"), edge_maquina),
       {CHROME, EDGE}, CHROME},
      {"el predeterminado no lo es: el primero de App Paths",
       unir(predeterminado(L"FirefoxURL", L"\"" + FIREFOX.wstring() + L"\" -osint -url \"%1\""), edge_maquina),
       {FIREFOX, EDGE}, EDGE},
      {"el predeterminado ya no está instalado",
       unir(predeterminado(L"ChromeHTML", L"\"" + CHROME.wstring() + L"\" %1"), edge_maquina), {EDGE}, EDGE},
      {"la familia en su orden, citada o no", unir(chrome_usuario, edge_maquina), {CHROME, EDGE}, CHROME},
      {"uno de App Paths sin su archivo", unir(chrome_usuario, edge_maquina), {EDGE}, EDGE},
      {"ninguno", predeterminado(L"FirefoxURL", FIREFOX.wstring()), {FIREFOX}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto leer = [&](const std::wstring& clave, const std::wstring& valor) -> std::optional<std::wstring> {
      const auto i = c.registro.find({clave, valor});
      if (i == c.registro.end()) return std::nullopt;
      return i->second;
    };
    const auto existe = [&](const fs::path& p) {
      for (const auto& e : c.existen) {
        if (e == p) return true;
      }
      return false;
    };
    EXPECT_EQ(buscar_navegador_de_aplicacion(leer, existe), c.elegido);
  }
}

TEST(NavegadorDeAplicacion, ElProgramaDeUnaOrdenDelRegistro) {
  const std::vector<std::pair<std::wstring, fs::path>> casos = {
      {L"\"C:\\Program Files\\B\\brave.exe\" --single-argument %1", L"C:\\Program Files\\B\\brave.exe"},
      {L"C:\\Program Files\\B\\brave.exe --single-argument %1", L"C:\\Program Files\\B\\brave.exe"},
      {L"  C:\\B\\VIVALDI.EXE", L"C:\\B\\VIVALDI.EXE"},
      {L"C:\\x\\navegador %1", L"C:\\x\\navegador"},
      {L"", L""},
  };
  for (const auto& [orden, programa] : casos) EXPECT_EQ(programa_de_orden(orden), programa) << windows::utf8(orden);
}

// A key of the tests' own, removed at the end.
TEST(NavegadorDeAplicacion, ElRegistroDelSistemaSeLeePorSuClaveCompleta) {
  const std::wstring sub = L"Software\\Quorrel-pruebas\\navegadores";
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const auto poner_valor = [&](const wchar_t* nombre, DWORD tipo, const std::wstring& texto) {
    ::RegSetValueExW(k, nombre, 0, tipo, reinterpret_cast<const BYTE*>(texto.c_str()),
                     static_cast<DWORD>((texto.size() + 1) * sizeof(wchar_t)));
  };
  poner_valor(nullptr, REG_SZ, L"C:\\Program Files\\B\\brave.exe");
  poner_valor(L"Expandible", REG_EXPAND_SZ, L"%QUORREL_PRUEBA_RAIZ%\\chrome.exe");
  // Longer than the first buffer once expanded.
  const std::wstring larga(300, L'n');
  poner_valor(L"Larga", REG_EXPAND_SZ, L"%QUORREL_PRUEBA_RAIZ%\\" + larga + L"\\chrome.exe");
  ::RegCloseKey(k);
  ::SetEnvironmentVariableW(L"QUORREL_PRUEBA_RAIZ", L"D:\\Navegadores");
  const std::wstring clave = L"HKCU\\" + sub;
  EXPECT_EQ(leer_registro(clave, L""), L"C:\\Program Files\\B\\brave.exe");
  EXPECT_EQ(leer_registro(clave, L"Expandible"), L"D:\\Navegadores\\chrome.exe");
  EXPECT_EQ(leer_registro(clave, L"Larga"), L"D:\\Navegadores\\" + larga + L"\\chrome.exe");
  EXPECT_EQ(leer_registro(clave, L"NoEsta"), std::nullopt);
  EXPECT_EQ(leer_registro(clave + L"\\no-esta", L""), std::nullopt);
  EXPECT_EQ(leer_registro(L"HKXX\\" + sub, L""), std::nullopt);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorrel-pruebas");
  ::SetEnvironmentVariableW(L"QUORREL_PRUEBA_RAIZ", nullptr);
}

// Whatever this machine has, what the search answers is a browser of the family that is there.
TEST(NavegadorDeAplicacion, LoQueEncuentraEnEsteSistemaExiste) {
  const auto n = navegadores_windows()->de_aplicacion();
  if (!n) GTEST_SKIP() << "no hay navegador de la familia Chromium en este sistema (como en el prefijo de wine de las pruebas)";
  EXPECT_TRUE(fs::is_regular_file(*n)) << texto_ruta(*n);
}

void poner(const wchar_t* nombre, const std::wstring& valor) {
  ::SetEnvironmentVariableW(nombre, valor.empty() ? nullptr : valor.c_str());
}

std::vector<std::string> lineas(const fs::path& archivo) {
  std::vector<std::string> r;
  std::ifstream in(archivo, std::ios::binary);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Polls up to 20 s (a loaded machine under wine is slow to start a program).
template <class F>
bool llega(F cumple) {
  for (int i = 0; i < 400; ++i) {
    if (cumple()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cumple();
}

class VentanaDeAplicacion : public ::testing::Test {
 protected:
  void SetUp() override { poner(L"QUORREL_NAVEGADOR_REGISTRO", registro.wstring()); }
  void TearDown() override {
    for (const wchar_t* v : {L"QUORREL_NAVEGADOR_REGISTRO", L"QUORREL_NAVEGADOR_ESPERA", L"QUORREL_NAVEGADOR_RELEVO"}) {
      poner(v, L"");
    }
  }
  prueba::CarpetaTemporal dir{"ventana_navegador"};
  fs::path registro = dir.raiz / "argumentos.txt";
  fs::path navegador = QUORREL_NAVEGADOR_FALSO;
};

TEST_F(VentanaDeAplicacion, ElNavegadorRecibeLaPaginaYSuPerfilYCerrarLoTermina) {
  const fs::path perfil = dir.raiz / ruta_utf8("perfil de Jos\xC3\xA9");
  const std::string url = "file:///C:/Users/Jos%C3%A9/panel.html";
  auto ventana = navegadores_windows()->abrir(navegador, url, perfil, 1180, 720);
  ASSERT_TRUE(llega([&] { return lineas(registro).size() == 5; }));
  EXPECT_EQ(lineas(registro), (std::vector<std::string>{"--app=" + url, "--user-data-dir=" + texto_ruta(perfil),
                                                        "--window-size=1180,720", "--no-first-run",
                                                        "--no-default-browser-check"}));
  EXPECT_TRUE(ventana->abierta());
  ventana->cerrar();
  EXPECT_FALSE(ventana->abierta());
  ventana->cerrar();  // once more: nothing
}

TEST_F(VentanaDeAplicacion, SigueAbiertaTrasElRelevoDelLanzadorYSeCierraConElNavegador) {
  poner(L"QUORREL_NAVEGADOR_RELEVO", L"1");
  poner(L"QUORREL_NAVEGADOR_ESPERA", L"3000");
  auto ventana = abrir_ventana_de_aplicacion(navegador, {L"--app=file:///x"});
  // The launcher has ended once the browser it started has written its arguments.
  ASSERT_TRUE(llega([&] { return lineas(registro).size() == 1; }));
  EXPECT_TRUE(ventana->abierta());
  EXPECT_TRUE(llega([&] { return !ventana->abierta(); }));
}

TEST_F(VentanaDeAplicacion, UnNavegadorQueNoEstaEsUnErrorDelSistema) {
  EXPECT_THROW(navegadores_windows()->abrir(dir.raiz / "no-esta.exe", "file:///x", dir.raiz / "p", 10, 10),
               std::system_error);
  EXPECT_THROW(navegadores_windows()->abrir(navegador, "", dir.raiz / "p", 10, 10), std::invalid_argument);
}

}  // namespace
}  // namespace quorrel::plataforma
