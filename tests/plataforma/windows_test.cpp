// The Windows backend's seams, under wine in CI: each one does what its interface promises with
// the system's own calls.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/entorno.hpp"
#include "comun/rutas_utf8.hpp"
#include "panel/archivos_pagina.hpp"
#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process id that no process has: a child started and waited for.
DWORD pid_terminado() {
  std::wstring linea = L"\"" + fs::path(QUORREL_HIJO_PRUEBAS).wstring() + L"\" dormir 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi));
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

TEST(ArchivosWindows, UnNombreConAcentosLlegaAlDiscoYVuelveIgual) {
  prueba::CarpetaTemporal tmp("acentos");
  auto a = archivos_windows();
  const fs::path ruta = tmp.raiz / ruta_utf8("Ñandú.png");
  a->reemplazar(ruta, "png");
  // The system holds the wide name itself, not the UTF-8 bytes read in the local code page.
  EXPECT_TRUE(fs::exists(tmp.raiz / L"\u00D1and\u00FA.png"));
  EXPECT_FALSE(fs::exists(tmp.raiz / L"\u00C3\u0091and\u00C3\u00BA.png"));
  const auto lista = a->listar(tmp.raiz);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(texto_ruta(lista[0].filename()), "Ñandú.png");
  EXPECT_EQ(a->leer(lista[0]), "png");
}

TEST(ArchivosWindows, ReemplazarApartarYListar) {
  prueba::CarpetaTemporal tmp("archivos");
  auto a = archivos_windows();
  const fs::path ruta = tmp.raiz / "sub" / "a.json";
  a->reemplazar(ruta, "uno");  // the folder is made
  a->reemplazar(ruta, "dos");
  EXPECT_EQ(a->leer(ruta), "dos");
  EXPECT_EQ(a->listar(tmp.raiz / "sub"), std::vector<fs::path>{ruta});  // no temporary left
  EXPECT_EQ(a->apartar(ruta, ".roto"), fs::path(ruta) += ".roto");
  EXPECT_EQ(a->apartar(ruta, ".roto"), fs::path(ruta) += ".roto.2");
  EXPECT_EQ(a->leer(fs::path(ruta) += ".roto.2"), "dos");
  EXPECT_EQ(a->tipo(ruta), TipoEntrada::archivo);
  EXPECT_EQ(a->tipo(tmp.raiz), TipoEntrada::carpeta);
  EXPECT_EQ(a->tipo(tmp.raiz / "no"), TipoEntrada::ninguna);
  try {
    a->leer(tmp.raiz / "no");
    ADD_FAILURE() << "leyó lo que no existe";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW(a->leer(tmp.raiz), std::system_error);
  a->renombrar(fs::path(ruta) += ".roto", ruta);
  EXPECT_EQ(a->leer(ruta), "dos");
}

TEST(ArchivosWindows, UnArchivoDeSoloLecturaNoSeReemplaza) {
  prueba::CarpetaTemporal tmp("solo_lectura");
  auto a = archivos_windows();
  const fs::path ruta = tmp.raiz / "a.json";
  a->reemplazar(ruta, "viejo");
  ASSERT_TRUE(::SetFileAttributesW(ruta.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(a->reemplazar(ruta, "nuevo"), std::system_error);
  ::SetFileAttributesW(ruta.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(a->leer(ruta), "viejo");
  EXPECT_EQ(a->listar(tmp.raiz).size(), 1u);
}

TEST(ArchivosWindows, SeBorranLosTemporalesDeProcesosQueYaNoCorren) {
  prueba::CarpetaTemporal tmp("temporales");
  auto a = archivos_windows();
  const fs::path ruta = tmp.raiz / "ajustes.json";
  a->reemplazar(ruta, "{}");
  auto temporal = [&](DWORD pid) { return tmp.raiz / (".ajustes.json.tmp" + std::to_string(pid) + "_3"); };
  const fs::path muerto = temporal(pid_terminado());
  const fs::path propio = temporal(::GetCurrentProcessId());
  for (const auto& p : {muerto, propio}) std::ofstream(p) << "{";
  EXPECT_EQ(a->limpiar_temporales(ruta), 1u);
  EXPECT_FALSE(fs::exists(muerto));
  EXPECT_TRUE(fs::exists(propio));
}

TEST(ArchivosWindows, ElEjecutableYLaCarpetaDelUsuario) {
  auto a = archivos_windows();
  const auto exe = a->ejecutable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->filename(), "windows_test.exe");
  prueba::CarpetaTemporal tmp("local");
  const char* previo = std::getenv("LOCALAPPDATA");
  const std::string guardado = previo ? previo : "";
  pruebas::poner_entorno("LOCALAPPDATA", texto_ruta(tmp.raiz));
  EXPECT_EQ(a->carpeta_datos_usuario(), tmp.raiz / "Quorrel");
  pruebas::poner_entorno("LOCALAPPDATA", guardado);
  EXPECT_TRUE(a->escribible(tmp.raiz));
  EXPECT_FALSE(a->escribible(tmp.raiz / "no_existe"));
}

TEST(CerrojoDatosWindows, UnaSolaVezPorCarpetaHastaQueSeSuelta) {
  prueba::CarpetaTemporal tmp("cerrojo");
  auto uno = cerrojo_datos_windows();
  auto dos = cerrojo_datos_windows();
  EXPECT_TRUE(uno->tomar(tmp.raiz).tomado);
  const auto negado = dos->tomar(tmp.raiz);
  EXPECT_FALSE(negado.tomado);
  EXPECT_EQ(negado.dueno, static_cast<long>(::GetCurrentProcessId()));
  EXPECT_TRUE(negado.error.empty());
  uno->soltar();
  EXPECT_TRUE(dos->tomar(tmp.raiz).tomado);
}

TEST(CarpetasTemporalesWindows, PropiasMarcadasYLasAbandonadas) {
  auto t = carpetas_temporales_windows();
  const fs::path viva = t->crear("quorrel-prueba-w-");
  EXPECT_TRUE(fs::is_directory(viva));
  std::ifstream marca(viva / CarpetasTemporales::MARCA);
  long pid = 0;
  marca >> pid;
  EXPECT_EQ(pid, static_cast<long>(::GetCurrentProcessId()));
  marca.close();
  const fs::path muerta = t->crear("quorrel-prueba-w-");
  std::ofstream(muerta / CarpetasTemporales::MARCA, std::ios::trunc) << pid_terminado() << "\n";
  EXPECT_EQ(t->abandonadas("quorrel-prueba-w-"), std::vector<fs::path>{muerta});
  EXPECT_FALSE(t->borrar(viva));
  EXPECT_FALSE(t->borrar(muerta));
  EXPECT_FALSE(fs::exists(viva));
}

TEST(SistemaWindows, DatosDeLaMaquinaYUnaSolaInstancia) {
  auto s = sistema_windows();
  const auto id = s->id_maquina();
  ASSERT_TRUE(id.has_value());  // every installation (and wine prefix) has its MachineGuid
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(s->id_maquina(), id);
  (void)s->es_administrador();  // answers either way without failing
  const std::string nombre = "quorrel-prueba-" + std::to_string(::GetCurrentProcessId());
  {
    InstanciaUnica primera(nombre);
    EXPECT_TRUE(primera.primera());
    InstanciaUnica segunda(nombre);
    EXPECT_FALSE(segunda.primera());
  }
  EXPECT_TRUE(InstanciaUnica(nombre).primera());  // released with its owner
}

// One chain per user: a second start learns the first one's pid and panel address, kept in the
// user's own folder; the first one's end frees it.
// LOCALAPPDATA set for the scope, its value restored at the end.
struct CarpetaUsuario {
  explicit CarpetaUsuario(const std::filesystem::path& p) {
    if (const char* v = std::getenv("LOCALAPPDATA")) antes = v;
    pruebas::poner_entorno("LOCALAPPDATA", texto_ruta(p));
  }
  ~CarpetaUsuario() { pruebas::poner_entorno("LOCALAPPDATA", antes); }
  std::string antes;
};

TEST(SistemaWindows, UnaCadenaPorUsuarioConElPidYLaDireccionDeLaPrimera) {
  prueba::CarpetaTemporal dir("instancia");
  CarpetaUsuario casa(dir.raiz);
  auto primera = sistema_windows_propio();
  const auto tomada = primera->tomar_instancia();
  EXPECT_TRUE(tomada.tomada);
  EXPECT_TRUE(tomada.error.empty());
  primera->publicar_direccion("http://127.0.0.1:8765/?t=abc");
  const auto otra = sistema_windows_propio()->tomar_instancia();
  EXPECT_FALSE(otra.tomada);
  EXPECT_EQ(otra.dueno, static_cast<long>(::GetCurrentProcessId()));
  EXPECT_EQ(otra.direccion, std::optional<std::string>("http://127.0.0.1:8765/?t=abc"));
  {
    // Another user's folder is another instance.
    prueba::CarpetaTemporal ajena("instancia_ajena");
    CarpetaUsuario suya(ajena.raiz);
    EXPECT_TRUE(sistema_windows_propio()->tomar_instancia().tomada);
  }
  primera.reset();
  const auto despues = sistema_windows_propio()->tomar_instancia();
  EXPECT_TRUE(despues.tomada);
}

TEST(AleatorioWindows, BytesDistintosCadaVez) {
  auto a = aleatorio_windows();
  std::set<std::vector<std::uint8_t>> vistos;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> b(32);
    a->bytes(b);
    vistos.insert(b);
  }
  EXPECT_EQ(vistos.size(), 8u);
  std::vector<std::uint8_t> grande(3u << 20);  // more than one call's worth
  a->bytes(grande);
  EXPECT_NE(std::count(grande.end() - 64, grande.end(), 0), 64);
}

TEST(TemporizadorWindows, TimerFinoYClaseDelProceso) {
  auto t = temporizador_windows();
  ASSERT_TRUE(t->timer_disponible());
  EXPECT_TRUE(t->empezar_timer_fino());
  t->terminar_timer_fino();
  EXPECT_TRUE(t->poner_clase(ClaseProceso::alta));
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_TRUE(t->poner_clase(ClaseProceso::normal));
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

// Both ways of sleeping, the high-resolution timer and the ordinary one (a system before Windows
// 10 1803 has only that; wine 8 makes both): never short, nothing for no wait, and threads that
// sleep at once each on timers of their own. Their precision is the latency probes' business.
TEST(TemporizadorWindows, DormirConYSinTimerDeAltaResolucion) {
  using Reloj = std::chrono::steady_clock;
  std::cout << "timer de alta resolución: " << (timer_alta_resolucion_disponible() ? "sí" : "no") << "\n";
  const std::pair<const char*, std::shared_ptr<Temporizador>> formas[] = {
      {"alta resolución", temporizador_windows()}, {"ordinario", temporizador_windows_sin_alta_resolucion()}};
  for (const auto& [nombre, t] : formas) {
    SCOPED_TRACE(nombre);
    ASSERT_TRUE(t->empezar_timer_fino());
    auto antes = Reloj::now();
    t->dormir(20ms);
    EXPECT_GE(Reloj::now() - antes, 20ms);
    antes = Reloj::now();
    t->dormir(0ms);
    t->dormir(-5ms);
    t->dormir(1ns);  // less than the timers' unit: still a wait, never none taken as forever
    EXPECT_LT(Reloj::now() - antes, 5s);
    std::vector<std::thread> hilos;
    std::vector<Reloj::duration> dormido(4);
    for (std::size_t i = 0; i < dormido.size(); ++i) {
      hilos.emplace_back([&, i] {
        const auto inicio = Reloj::now();
        for (int n = 0; n < 5; ++n) t->dormir(std::chrono::milliseconds(3 + static_cast<int>(i)));
        dormido[i] = Reloj::now() - inicio;
      });
    }
    for (auto& h : hilos) h.join();
    for (std::size_t i = 0; i < dormido.size(); ++i) {
      EXPECT_GE(dormido[i], 5 * std::chrono::milliseconds(3 + static_cast<int>(i))) << "hilo " << i;
      EXPECT_LT(dormido[i], 30s) << "hilo " << i;  // no thread left waiting on another's timer
    }
    t->terminar_timer_fino();
  }
}

TEST(ConexionesWinsock, UnPuertoEnEscuchaEstaOcupadoYLosBytesVanYVienen) {
  auto c = conexiones_winsock();
  const SOCKET escucha = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(escucha, INVALID_SOCKET);
  c->reusar_direccion(static_cast<Zocalo>(escucha));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  c->ampliar_espera(static_cast<Zocalo>(escucha));
  std::string ip;
  int puerto = 0;
  c->direccion(static_cast<Zocalo>(escucha), false, ip, puerto);
  EXPECT_EQ(ip, "127.0.0.1");
  ASSERT_GT(puerto, 0);
  EXPECT_TRUE(c->puerto_ocupado(puerto));

  const SOCKET cliente = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  a.sin_port = htons(static_cast<u_short>(puerto));
  ASSERT_EQ(::connect(cliente, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const SOCKET servidor = ::accept(escucha, nullptr, nullptr);
  ASSERT_NE(servidor, INVALID_SOCKET);
  EXPECT_EQ(c->esperar_lectura(static_cast<Zocalo>(servidor), 0ms), 0);
  EXPECT_TRUE(c->esperar_escritura(static_cast<Zocalo>(cliente), 1000ms));
  EXPECT_EQ(c->enviar(static_cast<Zocalo>(cliente), "hola", 4), 4);
  EXPECT_EQ(c->esperar_lectura(static_cast<Zocalo>(servidor), 5000ms), 1);
  char buf[8] = {};
  EXPECT_EQ(c->recibir(static_cast<Zocalo>(servidor), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "hola");
  c->cerrar_escritura(static_cast<Zocalo>(cliente));
  EXPECT_EQ(c->esperar_lectura(static_cast<Zocalo>(servidor), 5000ms), 1);
  EXPECT_EQ(c->recibir(static_cast<Zocalo>(servidor), buf, sizeof buf), 0);  // the peer's end
  c->cerrar(static_cast<Zocalo>(cliente));
  c->cerrar(static_cast<Zocalo>(servidor));
  c->cerrar(static_cast<Zocalo>(escucha));
  EXPECT_FALSE(c->puerto_ocupado(puerto));
}

TEST(RedWinHttp, SoloHttpsYLosFallosSonErrorRed) {
  auto r = red_winhttp();
  PeticionGet p;
  p.url = "http://127.0.0.1:1/";
  EXPECT_THROW(r->https_get(p), ErrorRed);
  p.url = "https://127.0.0.1:1/";  // nobody listens there
  p.plazo = 2000ms;
  EXPECT_THROW(r->https_get(p), ErrorRed);
  p.url = "no es una direccion";
  EXPECT_THROW(r->https_get(p), ErrorRed);
}

// A symbolic link made with the system's call; false (and the test says why it skips) where the
// process may not make one (no developer mode or privilege on Windows).
bool enlazar(const fs::path& destino, const fs::path& enlace, bool carpeta) {
  const DWORD banderas = (carpeta ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return ::CreateSymbolicLinkW(enlace.c_str(), destino.c_str(), banderas) != 0;
}

TEST(EnlacesWindows, LaPaginaNoSirveLoQueUnEnlaceSacaDeSuCarpetaYReemplazarSigueAlEnlace) {
  prueba::CarpetaTemporal tmp("enlaces");
  auto a = archivos_windows();
  const fs::path pagina = tmp.raiz / "pagina";
  a->reemplazar(pagina / "index.html", "hola");
  a->reemplazar(tmp.raiz / "secreto.txt", "secreto");
  if (!enlazar(tmp.raiz / "secreto.txt", pagina / "fuga.txt", false) ||
      !enlazar(tmp.raiz, pagina / "afuera", true)) {
    GTEST_SKIP() << "este sistema no deja crear enlaces simbólicos a este proceso (error "
                 << ::GetLastError() << ")";
  }
  // Refusing a link that leads nowhere would prove nothing: the links must work as links first.
  std::string por_el_enlace;
  try {
    por_el_enlace = a->leer(pagina / "fuga.txt");
  } catch (const std::system_error&) {
  }
  if (por_el_enlace != "secreto") {
    GTEST_SKIP() << "los enlaces simbólicos que crea este sistema no llevan a su destino (así los "
                    "hace wine 8): nada que comprobar con ellos";
  }
  panel::CarpetaPagina carpeta(pagina);
  EXPECT_TRUE(carpeta.resolver("/index.html").has_value());
  EXPECT_FALSE(carpeta.resolver("/fuga.txt").has_value());
  EXPECT_FALSE(carpeta.resolver("/afuera/secreto.txt").has_value());
  // A user file that is a link stays one: the file it leads to gets the new content.
  a->reemplazar(pagina / "fuga.txt", "nuevo");
  EXPECT_TRUE(::GetFileAttributesW((pagina / "fuga.txt").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(a->listar(tmp.raiz).size(), 2u);  // no temporary left beside the file
  EXPECT_EQ(a->leer(tmp.raiz / "secreto.txt"), "nuevo");
}

}  // namespace
}  // namespace quorrel::plataforma
