// The fingerprint's resize gives the very bytes that OpenCV 4.6's bicubic resize gave for the same
// grey pictures (written down below as their FNV-1a names, from a Linux build), so that templates
// saved on one system are recognised on the other. Runs wherever the program runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "apoyo/patrones_huella.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {
namespace {

using prueba::Patron;

struct Caso {
  Patron patron;
  int ancho, alto;
  std::uint64_t fnv;
};

constexpr Caso CASOS[] = {
    {Patron::motas, 327, 81, 0xade2754c0490107eull},
    {Patron::motas, 515, 110, 0x0a9962ce70252897ull},
    {Patron::motas, 680, 175, 0xb869e110cd35f77aull},
    {Patron::motas, 128, 28, 0xed677481cda34f96ull},
    {Patron::motas, 1, 1, 0x2b59dc0b32dd3983ull},
    {Patron::motas, 2, 3, 0x7c0e521ae79aac73ull},
    {Patron::motas, 64, 14, 0x95a04c95d264802dull},
    {Patron::motas, 1000, 5, 0x59c69e4af6d7c201ull},
    {Patron::motas, 5, 300, 0xae2ecec478bdedfeull},
    {Patron::motas, 129, 29, 0xf559cb0ac501918dull},
    {Patron::barras, 327, 81, 0x1080320ce6806bb7ull},
    {Patron::barras, 515, 110, 0x319827c30643f253ull},
    {Patron::barras, 680, 175, 0x1d47569acf13ff79ull},
    {Patron::barras, 128, 28, 0xabfc104e9e101783ull},
    {Patron::barras, 1, 1, 0x329695a9f6cbab83ull},
    {Patron::barras, 2, 3, 0x5dd32f99443b2a0bull},
    {Patron::barras, 64, 14, 0xc922fbbb5ffe314bull},
    {Patron::barras, 1000, 5, 0xe877aeecbd7ba2f7ull},
    {Patron::barras, 5, 300, 0x2e2b66e127cf19ebull},
    {Patron::barras, 129, 29, 0x550731cf78fe3e2full},
    {Patron::rampa, 327, 81, 0x70ae19545cb04d15ull},
    {Patron::rampa, 515, 110, 0xf87e6219f8066382ull},
    {Patron::rampa, 680, 175, 0x4f15ec2e7dcfa78full},
    {Patron::rampa, 128, 28, 0x992bb63819333403ull},
    {Patron::rampa, 1, 1, 0x329695a9f6cbab83ull},
    {Patron::rampa, 2, 3, 0xd18942f0b3f01eb3ull},
    {Patron::rampa, 64, 14, 0xd9686a700529be57ull},
    {Patron::rampa, 1000, 5, 0x54ebe4a6bb58e996ull},
    {Patron::rampa, 5, 300, 0xe6d31fc34444cfa3ull},
    {Patron::rampa, 129, 29, 0xd14b7fb5e1c242c0ull},
};

TEST(Reduccion, DaLosBytesDeLaReduccionDeReferencia) {
  for (const Caso& c : CASOS) {
    const auto g = prueba::dibujar_patron(c.patron, c.ancho, c.alto);
    const Huella h =
        reducir({g.data(), c.ancho, c.alto, static_cast<std::size_t>(c.ancho), 1});
    ASSERT_EQ(h.size(), LARGO_HUELLA);
    EXPECT_EQ(prueba::fnv1a(h), c.fnv)
        << "patrón " << static_cast<int>(c.patron) << ", " << c.ancho << " x " << c.alto;
  }
}

// Rows with padding after the picture (a grabbed rectangle's stride) give the same bytes: the
// padding, filled with values that would show, is never read.
TEST(Reduccion, NoLeeElRellenoDeLasFilas) {
  const int ancho = 327, alto = 81;
  const auto g = prueba::dibujar_patron(Patron::motas, ancho, alto);
  const std::size_t paso = ancho + 13;
  std::vector<std::uint8_t> con_relleno(paso * alto, 255);
  for (int y = 0; y < alto; ++y) {
    std::copy_n(g.begin() + static_cast<std::ptrdiff_t>(y) * ancho, ancho,
                con_relleno.begin() + static_cast<std::ptrdiff_t>(y * paso));
  }
  EXPECT_EQ(reducir({con_relleno.data(), ancho, alto, paso, 1}),
            reducir({g.data(), ancho, alto, static_cast<std::size_t>(ancho), 1}));
}

}  // namespace
}  // namespace quorrel::vision
