// PNG pictures: any bytes are measured from their header, refused past the template limit before
// decoding, and otherwise decoded (whole and a rectangle of them) or refused with a message;
// never a crash, a leak, a hang, or a fingerprint of another length.

#include <stdexcept>

#include "apoyo_fuzz.hpp"
#include "vision/detector.hpp"

namespace {

using namespace quorrel::vision;

bool dentro(const MedidasImagen& m, TipoImagen tipo) {
  try {
    comprobar_medidas(m, tipo);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const std::string_view bytes = quorrel::fuzz::como_texto(datos, n);
  MedidasImagen m;
  try {
    m = medir_png(bytes);
  } catch (const std::runtime_error&) {
    bool refusada = false;
    try {
      huella_de_png(bytes, TipoImagen::plantilla);
    } catch (const std::runtime_error&) {
      refusada = true;
    }
    QUORREL_EXIGIR(refusada);
    return 0;
  }
  QUORREL_EXIGIR(m.ancho > 0 && m.alto > 0);
  // Only what fits a template is decoded here, so that a run stays fast.
  if (!dentro(m, TipoImagen::plantilla)) {
    bool refusada = false;
    try {
      huella_de_png(bytes, TipoImagen::plantilla);
    } catch (const std::runtime_error&) {
      refusada = true;
    }
    QUORREL_EXIGIR(refusada);
    return 0;
  }
  for (const auto& recorte : {std::optional<Region>{}, std::optional<Region>{Region{
                                  m.ancho / 3, m.alto / 2, m.ancho - m.ancho / 3, (m.alto + 1) / 2}}}) {
    try {
      QUORREL_EXIGIR(huella_de_png(bytes, TipoImagen::plantilla, recorte).size() == LARGO_HUELLA);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
