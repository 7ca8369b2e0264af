// Every replay of the corpus (tests/fixtures/sim_corpus) answers byte for byte what the replay
// tool answered when the corpus was recorded: the fast line reader and writer change nothing.

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apoyo/programa.hpp"

namespace {

namespace fs = std::filesystem;

std::string descomprimido(const fs::path& ruta) {
#ifdef _WIN32
  gzFile f = gzopen_w(ruta.c_str(), "rb");
#else
  gzFile f = gzopen(ruta.c_str(), "rb");
#endif
  if (!f) return {};
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

std::string leido(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The first line where the two texts part, for a readable failure.
std::string primera_diferencia(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (long n = 1;; ++n) {
    const bool ha = static_cast<bool>(std::getline(ia, la));
    const bool hb = static_cast<bool>(std::getline(ib, lb));
    if (!ha && !hb) return "iguales por lineas";
    if (ha != hb || la != lb) {
      return "linea " + std::to_string(n) + ":\n  esperada: " + (ha ? la : "(fin)") +
             "\n  obtenida: " + (hb ? lb : "(fin)");
    }
  }
}

TEST(CorpusDeRepeticion, CadaCasoDaLosMismosBytes) {
  const fs::path corpus = fs::path(QUORREL_FIXTURES) / "sim_corpus";
  const fs::path tmp = fs::temp_directory_path() / ("corpus_sim_" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  int casos = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (!e.is_directory()) continue;
    const fs::path caso = e.path();
    SCOPED_TRACE(caso.filename().string());
    ++casos;
    std::ofstream(tmp / "entrada.jsonl", std::ios::binary) << descomprimido(caso / "entrada.jsonl.gz");
    // The arguments are words apart, paths relative to the case's folder.
    std::vector<std::string> args;
    std::istringstream palabras(leido(caso / "args"));
    for (std::string a; palabras >> a;) args.push_back(a);
    const quorrel::prueba::Salida r = quorrel::prueba::correr_programa(
        quorrel::prueba::programa_construido("quorrel-sim"), args, tmp / "entrada.jsonl", caso);
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const std::string esperada = descomprimido(caso / "salida.jsonl.gz");
    ASSERT_FALSE(esperada.empty());
    EXPECT_TRUE(r.salida == esperada) << primera_diferencia(esperada, r.salida);
    std::string errores = r.errores;
    for (const char separador : {'/', '\\'}) {
      const std::string prefijo = caso.string() + separador;
      for (auto p = errores.find(prefijo); p != std::string::npos; p = errores.find(prefijo)) {
        errores.erase(p, prefijo.size());
      }
    }
    EXPECT_EQ(errores, leido(caso / "errores.txt"));
  }
  EXPECT_GE(casos, 5);
  fs::remove_all(tmp);
}

}  // namespace
