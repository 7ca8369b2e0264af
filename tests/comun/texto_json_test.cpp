// Reading JSON text into ordered documents, and showing outside text inside messages.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comun/texto.hpp"
#include "comun/json.hpp"

#include "apoyo/crecimiento.hpp"

namespace quorrel {
namespace {

using Json = nlohmann::ordered_json;

// The document, or the refusal as `analizar_json` words it: the library's own reason without its
// code and where it stopped, for the library's reader (`propio` false) as for ours.
std::string resultado(std::string_view texto, bool propio) {
  try {
    return (propio ? analizar_json(texto) : Json::parse(texto)).dump();
  } catch (const JsonInvalido& e) {
    return std::string("error: ") + e.what() + " byte " + std::to_string(e.byte().value_or(0));
  } catch (const Json::parse_error& e) {
    return "error: " + mensaje_sin_codigo(e) + " byte " + std::to_string(e.byte);
  }
}

// The same documents and the same refusals as the library's own reader: order as written, a
// repeated key in its first place with its last value (below and above the size where the
// object gets an index), malformed text.
TEST(AnalizarJson, IgualQueElLectorDeLaBiblioteca) {
  std::string grande = "{";
  for (int i = 0; i < 40; ++i) grande += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ",";
  grande += "\"z\": [1, {\"b\": 1, \"a\": 2, \"b\": 3}]}";
  for (const std::string& t :
       {std::string(R"({"b": 1, "a": [true, null, -2, 1.5e3, "x\u00e9"], "b": {"c": {}}})"), grande,
        std::string(" [ ] "), std::string("\"solo\""), std::string("{\"a\": 1,}"), std::string("[1, 2"),
        std::string("{} x"), std::string("{\"x\xff\": 1}"), std::string("")}) {
    EXPECT_EQ(resultado(t, true), resultado(t, false)) << t;
  }
}

// The library's reader looks every key up in the object it builds: four times the keys took
// sixteen times as long (a 3.3 MB file of 200,000 keys, 40 s).
TEST(AnalizarJson, ElTiempoCreceComoElNumeroDeClaves) {
  EXPECT_TRUE(prueba::crece_linealmente(
      [](int n) {
        auto t = std::make_shared<std::string>("{");
        for (int i = 0; i < n; ++i) *t += (i ? ",\"clave_" : "\"clave_") + std::to_string(i) + "\":1";
        *t += "}";
        return [t, n] { EXPECT_EQ(analizar_json(*t).size(), static_cast<std::size_t>(n)); };
      },
      10000));
}

TEST(AnadirSinBuscar, ConservaElOrden) {
  Json o = Json::object();
  anadir_sin_buscar(o, "b", 1);
  anadir_sin_buscar(o, "a", Json::array({2}));
  EXPECT_EQ(o.dump(), R"({"b":1,"a":[2]})");
}

TEST(Utf8Valido, SoloSecuenciasBienFormadas) {
  const struct {
    std::string texto;
    bool valido;
  } casos[] = {
      {"", true},
      {"abc", true},
      {"\xC3\x91" "and\xC3\xBA", true},        // "Ñandú"
      {"\xF0\x9F\x8E\xAE", true},                // U+1F3AE
      {"\xC0\x80", false},                        // overlong NUL
      {"\xE0\x80\xAF", false},                    // overlong '/'
      {"\xED\xA0\x80", false},                    // surrogate
      {"\xF4\x90\x80\x80", false},                // above U+10FFFF
      {"\xE2\x82", false},                        // cut short
      {"a\x80" "b", false},                        // lone continuation byte
  };
  for (const auto& c : casos) EXPECT_EQ(utf8_valido(c.texto), c.valido) << texto_visible(c.texto);
}

TEST(TextoVisible, EscapaLoQueNoEsTextoImprimible) {
  const std::pair<std::string, std::string> casos[] = {
      {"normal, con tilde: á ñ € 𝄞", "normal, con tilde: á ñ € 𝄞"},
      {"dos\nlineas\r\tfin", "dos\\nlineas\\r\\tfin"},
      {std::string("nul\0bel\x07" "del\x7f", 12), "nul\\x00bel\\x07del\\x7f"},
      {"\x1b[2J", "\\x1b[2J"},
      {"suelto \xff y \xc3", "suelto \\xff y \\xc3"},
      {"corto \xe2\x82", "corto \\xe2\\x82"},
      {"largo de mas \xc0\xaf", "largo de mas \\xc0\\xaf"},          // overlong '/'
      {"mitad de par \xed\xa0\x80", "mitad de par \\xed\\xa0\\x80"},  // a UTF-16 surrogate
      {"fuera \xf4\x90\x80\x80", "fuera \\xf4\\x90\\x80\\x80"},       // above U+10FFFF
      {"c1 \xc2\x85 fin", "c1 \\xc2\\x85 fin"},
      {"ya escapado: \\x41 \\n", "ya escapado: \\x41 \\n"},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(texto_visible(entrada), salida) << salida;
  std::string s = "'";
  anadir_visible(s, "it's a \\ b", "'\\");
  EXPECT_EQ(s, "'it\\'s a \\\\ b");
}

}  // namespace
}  // namespace quorrel
