#pragma once
// HUD weapon recognition: a rectangle of the game's heads-up display, where the game writes the
// equipped weapon's name, is compared with one saved template per weapon.
//
// Comparison happens small and grey, and measures shape rather than tone: the rectangle is turned
// into BT.601 grey, shrunk to 128 x 28 (its fingerprint), and compared by zero-mean normalised
// correlation, which removes both the brightness and the contrast of whatever the HUD is drawn
// over (snow, shade, an explosion). Below the threshold nothing is answered: switching to a wrong
// weapon is worse than not switching, since recoil compensation would then fight the wrong gun.
//
// Templates are full-size colour PNG files, one per weapon, "{nombre}.png" in the templates
// folder, so the user can open one and see whether the rectangle catches the right spot.
//
// The screen and the templates folder are reached through the seams the detector is given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "comun/cerrojos.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/pantalla.hpp"

namespace quorrel::vision {

using plataforma::SinPantalla;

// A screen rectangle (left, top, width, height).
using Region = plataforma::Rectangulo;

// The fingerprint size.
struct Tam {
  int ancho;
  int alto;
};
inline constexpr Tam TAM{128, 28};
inline constexpr std::size_t LARGO_HUELLA = static_cast<std::size_t>(TAM.ancho) * TAM.alto;  // 3584

// A fingerprint: one 8-bit grey value per picture element of the reduced image, row by row from
// the top left; LARGO_HUELLA bytes when made by `reducir`.
using Huella = std::vector<std::uint8_t>;

// The display rectangle to read per screen resolution. The keys, in this order, are the
// resolutions the panel offers.
struct RegionHud {
  std::string_view clave;
  Region region;
};
inline constexpr std::array<RegionHud, 3> REGIONES{{
    {"Full HD", {1314, 922, 327, 81}},
    {"2K", {1035, 870, 515, 110}},
    {"4K", {685, 760, 680, 175}},
}};
inline constexpr std::string_view RESOLUCION_POR_DEFECTO = "Full HD";

// The rectangle of `clave`, absent when it is not a key of REGIONES.
std::optional<Region> region_de(std::string_view clave);

// A borrowed image: `alto` rows of `paso` bytes from `datos`, the first row at the top. Pixels of
// `canales` bytes: 1 grey; 3 blue, green, red; 4 blue, green, red and a fourth byte that is
// ignored (alpha or unused).
struct VistaImagen {
  const std::uint8_t* datos = nullptr;
  int ancho = 0;
  int alto = 0;
  std::size_t paso = 0;
  int canales = 4;

  static VistaImagen de(const plataforma::ImagenPantalla& imagen);
};

// The fingerprint of an image of any size and aspect ratio: BT.601 grey (0.299 R + 0.587 G +
// 0.114 B, rounded, halves to even), bicubic resize to TAM. Throws std::invalid_argument for an
// empty image or a channel count other than 1, 3 or 4.
Huella reducir(const VistaImagen& imagen);

// The fingerprint of the screen rectangle `region` now. Throws SinPantalla.
Huella capturar(plataforma::Pantalla& pantalla, const Region& region);

// Similarity of two fingerprints from 0.0 (nothing alike) to 1.0 (same shape): the zero-mean
// normalised correlation, clipped at 0 (an inverted image scores 0). Empty or different lengths
// score 0.0; two flat images score 1.0, a flat one against a textured one 0.0.
double parecido(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// ---- Picture files -----------------------------------------------------------------------

// Pictures are PNG files (the templates as saved, the screenshot the template checker is given),
// measured from their header before anything is decoded, so that a file that states a huge
// picture costs nothing. A template may hold up to 8 times the largest HUD rectangle (the 4K one,
// 680 x 175); a screenshot up to an 8K screen.
struct LimiteImagen {
  int lado;              // width and height, each
  std::int64_t pixeles;  // width times height
};
inline constexpr LimiteImagen LIMITE_PLANTILLA{8 * 680, 8 * 680 * 175};
inline constexpr LimiteImagen LIMITE_CAPTURA{16384, std::int64_t{7680} * 4320};

enum class TipoImagen { plantilla, captura };

struct MedidasImagen {
  int ancho = 0;
  int alto = 0;

  bool operator==(const MedidasImagen&) const = default;
};

// The width and height a PNG file's header states, read from its first 33 bytes. Throws
// std::runtime_error saying why: empty, no picture ("no es una imagen"), another format (named,
// with what to do), a cut or damaged header.
MedidasImagen medir_png(std::string_view bytes);

// Throws std::runtime_error, saying what the player can do, when `medidas` pass the limit of
// `tipo`.
void comprobar_medidas(const MedidasImagen& medidas, TipoImagen tipo);

// The fingerprint of a PNG file's bytes, or of the rectangle `recorte` of its picture. The header
// is checked first (`medir_png`, `comprobar_medidas`, `recorte` inside the picture) and only then
// is the picture decoded, only down to the rectangle's last row. Throws std::runtime_error saying
// why; libpng's own texts never reach the message or the standard streams.
Huella huella_de_png(std::string_view bytes, TipoImagen tipo,
                     const std::optional<Region>& recorte = std::nullopt);

// `huella_de_png` of the file at `ruta`, read through the file seam. A file that cannot be read
// gives the system's text; a folder, a pipe or a device is refused without reading it.
Huella leer_huella(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
                   const std::optional<Region>& recorte = std::nullopt,
                   TipoImagen tipo = TipoImagen::plantilla);

// ---- Templates ----------------------------------------------------------------------------

// The templates folder, "profiles/plantillas" under the data root, created (parents included)
// on every call. Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path carpeta_plantillas(plataforma::Archivos& archivos);

// A failure of `guardar_plantilla` that is the system's (a refused name, a failed grab, a failed
// write). `what()` is the failure's own text, without any prefix, so that the panel can put it
// in its message as it stands.
class ErrorPlantilla : public std::system_error {
 public:
  ErrorPlantilla(std::errc codigo, std::string texto);
  const char* what() const noexcept override { return _texto.c_str(); }

 private:
  std::string _texto;
};

// Grabs `region` at full size in colour and stores it as the template of weapon `nombre`:
// "{nombre}.png" directly in the templates folder, replacing any file of that name (atomically:
// a failed write leaves the old file). Returns the file's path.
//
// A name that would put the file anywhere else (empty, "." or "..", holding "/", "\\" or a NUL,
// or beginning with a drive prefix such as "C:") is refused with ErrorPlantilla
// (invalid_argument) before anything is grabbed or written. A failed grab is ErrorPlantilla
// (io_error) with the system's text; a failed write is the writer's std::system_error.
std::filesystem::path guardar_plantilla(plataforma::Pantalla& pantalla, plataforma::Archivos& archivos,
                                        const std::string& nombre, const Region& region);

// One template: a weapon name (the file name without ".png") and its fingerprint.
struct Plantilla {
  std::string nombre;
  Huella huella;

  bool operator==(const Plantilla&) const = default;
};
// Templates in loading order.
using TablaPlantillas = std::vector<Plantilla>;

// Reads the templates folder: every entry whose name ends in ".png" (letter case ignored),
// sorted by name without regard to letter case. A file that cannot be read or is no picture is
// skipped with the warning "AVISO: no se pudo leer la plantilla {archivo} ({e})"; the others
// load. Never throws: a templates folder that cannot be created or listed gives a warning and
// the templates read so far.
TablaPlantillas cargar_plantillas(plataforma::Archivos& archivos);

// ---- The detector -------------------------------------------------------------------------

// The answer of a comparison: the weapon (absent below the threshold or with no templates) and
// the best score found, answered or not.
struct Reconocimiento {
  std::optional<std::string> nombre;
  double puntuacion = 0.0;

  bool operator==(const Reconocimiento&) const = default;
};

// Thread-safe: `detectar` runs on the panel's recognition worker while bridge calls reload the
// templates or change the resolution. A reload publishes the new table whole, so a comparison in
// progress sees the old table or the new one, never a mix. Nothing slow (disk, screen) runs
// under the detector's lock.
class Detector {
 public:
  static constexpr double MINIMO_POR_DEFECTO = 0.8;

  // `pantalla` is looked at, `archivos` holds the templates folder.
  Detector(std::shared_ptr<plataforma::Pantalla> pantalla, std::shared_ptr<plataforma::Archivos> archivos,
           std::string resolucion = std::string(RESOLUCION_POR_DEFECTO),
           double minimo = MINIMO_POR_DEFECTO, TablaPlantillas plantillas = {});
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // The key of REGIONES to read. Any text is taken; an unknown key reads the "Full HD" rectangle.
  std::string resolucion() const;
  void set_resolucion(std::string resolucion);

  // Least similarity for an answer to count.
  double minimo() const { return _minimo; }

  // The templates compared against (a snapshot: later reloads do not change it).
  std::shared_ptr<const TablaPlantillas> plantillas() const;
  // Their names, sorted.
  std::vector<std::string> nombres() const;
  // Replaces the table whole.
  void set_plantillas(TablaPlantillas plantillas);

  // The rectangle for `resolucion()`, or the "Full HD" rectangle when the key is unknown.
  Region region() const;

  // Replaces the templates with `cargar_plantillas(archivos)` and returns how many it holds now.
  std::size_t recargar();

  // The best-matching template for `huella`: the first in table order with the highest score
  // (a later equal score does not replace it); absent, with that score, below `minimo()`.
  Reconocimiento comparar(std::span<const std::uint8_t> huella) const;

  // Looks at the screen now: `comparar(capturar(pantalla, region()))`. With no templates, answers absent
  // and 0.0 without touching the screen. Throws SinPantalla.
  Reconocimiento detectar() const;

 private:
  static Reconocimiento comparar_con(const TablaPlantillas& tabla, double minimo,
                                     std::span<const std::uint8_t> huella);

  const std::shared_ptr<plataforma::Pantalla> _pantalla;
  const std::shared_ptr<plataforma::Archivos> _archivos;
  mutable Mutex _m;
  std::string _resolucion QUORREL_GUARDED_BY(_m);
  std::shared_ptr<const TablaPlantillas> _plantillas QUORREL_GUARDED_BY(_m);
  const double _minimo;
};

}  // namespace quorrel::vision
