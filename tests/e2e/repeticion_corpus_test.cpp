// Every replay of the corpus (tests/fixtures/sim_corpus) answers byte for byte what the replay
// tool answered when the corpus was recorded: the fast line reader and writer change nothing.
// On Windows the C run time's maths functions round a few results differently in their last
// bits from those the corpus was recorded with: there every line must hold the same fields and
// values, its numbers equal to within 1e-9 of their size.

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

#ifdef _WIN32
bool casi_igual(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    return std::abs(x - y) <= 1e-9 * std::max({1e-6, std::abs(x), std::abs(y)});
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !casi_igual(*i, *j)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!casi_igual(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}
#endif

// Whether the replay answered what the corpus holds (see above for Windows).
bool misma_salida(const std::string& esperada, const std::string& obtenida) {
#ifdef _WIN32
  std::istringstream ia(esperada), ib(obtenida);
  std::string la, lb;
  for (;;) {
    const bool ha = static_cast<bool>(std::getline(ia, la));
    const bool hb = static_cast<bool>(std::getline(ib, lb));
    if (!ha || !hb) return ha == hb;
    if (la == lb) continue;
    const auto ja = nlohmann::ordered_json::parse(la, nullptr, false);
    const auto jb = nlohmann::ordered_json::parse(lb, nullptr, false);
    if (ja.is_discarded() || jb.is_discarded() || !casi_igual(ja, jb)) return false;
  }
#else
  return obtenida == esperada;
#endif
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
    EXPECT_TRUE(misma_salida(esperada, r.salida)) << primera_diferencia(esperada, r.salida);
    // The warnings name the files by their absolute paths, as the system writes them.
    std::string errores = r.errores;
    for (const std::string& prefijo : {caso.string() + "/", fs::absolute(caso).make_preferred().string() +
                                                             static_cast<char>(fs::path::preferred_separator)}) {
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
