// A game of the kernel tests that reads its controller through SDL2, as many games do. Which of
// SDL's paths it takes (its own drivers over hidraw, or the kernel's event nodes) is chosen by
// SDL's environment variables, set by whoever starts it. It waits for the controller with
// vendor:product given on the command line, opens it and answers one line on stdout for each
// line on stdin:
//   estado                 E <button names held> | <lx> <ly> <rx> <ry> <lt> <rt>
//   vibrar FUERTE DEBIL    R <SDL's result>          (SDL_GameControllerRumble, 0..65535)
//   luz R G B              L <SDL's result>          (SDL_GameControllerSetLED)
//   sensores               S <gyro?> <accel?> <result of enabling both>
//   movimiento             M <gyro x y z rad/s> <accel x y z m/s2>, or M - when SDL gives none
//   tactil                 T <pads> then, per finger of pad 0, <down> <x> <y>
//   fin                    ends
// Its first lines name the controller: "PAD <type> <path> version <v> guid <g> | <joysticks
// seen>", "NOMBRE <name>" and "HID <devices SDL's hidapi lists>"; or "NINGUNO <joysticks seen>".
//   quorrel-juego-sdl VENDOR PRODUCT SECONDS     (ids in hexadecimal)

#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* tipo(SDL_GameControllerType t) {
  switch (t) {
    case SDL_CONTROLLER_TYPE_PS4: return "PS4";
    case SDL_CONTROLLER_TYPE_PS5: return "PS5";
    case SDL_CONTROLLER_TYPE_XBOX360: return "XBOX360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "XBOXONE";
    case SDL_CONTROLLER_TYPE_UNKNOWN: return "UNKNOWN";
    default: return "OTRO";
  }
}

// The controller with these ids among those SDL lists, opened; what it saw when there is none.
SDL_GameController* abrir(Uint16 vendor, Uint16 product, std::string& visto) {
  visto.clear();
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    const char* nombre = SDL_JoystickNameForIndex(i);
    const char* ruta = SDL_JoystickPathForIndex(i);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
    visto += std::string(" [") + ids + " " + (ruta ? ruta : "?") + " " + (nombre ? nombre : "?") +
             (SDL_IsGameController(i) ? "" : " (no mapping)") + "]";
    if (SDL_JoystickGetDeviceVendor(i) == vendor && SDL_JoystickGetDeviceProduct(i) == product &&
        SDL_IsGameController(i)) {
      return SDL_GameControllerOpen(i);
    }
  }
  return nullptr;
}

void estado(SDL_GameController* gc) {
  std::string t = "E";
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    if (SDL_GameControllerGetButton(gc, static_cast<SDL_GameControllerButton>(b))) {
      t += " ";
      t += SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
    }
  }
  t += " |";
  for (int e = 0; e < SDL_CONTROLLER_AXIS_MAX; ++e) {
    t += " " + std::to_string(SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(e)));
  }
  std::printf("%s\n", t.c_str());
}

void orden(SDL_GameController* gc, const std::string& linea) {
  unsigned a = 0, b = 0, c = 0;
  if (linea == "estado") {
    estado(gc);
  } else if (std::sscanf(linea.c_str(), "vibrar %u %u", &a, &b) == 2) {
    std::printf("R %d\n", SDL_GameControllerRumble(gc, static_cast<Uint16>(a), static_cast<Uint16>(b), 10000));
  } else if (std::sscanf(linea.c_str(), "luz %u %u %u", &a, &b, &c) == 3) {
    std::printf("L %d\n", SDL_GameControllerSetLED(gc, static_cast<Uint8>(a), static_cast<Uint8>(b), static_cast<Uint8>(c)));
  } else if (linea == "sensores") {
    const bool giro = SDL_GameControllerHasSensor(gc, SDL_SENSOR_GYRO);
    const bool acel = SDL_GameControllerHasSensor(gc, SDL_SENSOR_ACCEL);
    int r = SDL_GameControllerSetSensorEnabled(gc, SDL_SENSOR_GYRO, SDL_TRUE);
    r |= SDL_GameControllerSetSensorEnabled(gc, SDL_SENSOR_ACCEL, SDL_TRUE);
    std::printf("S %d %d %d\n", giro, acel, r);
  } else if (linea == "movimiento") {
    float g[3] = {}, ac[3] = {};
    if (SDL_GameControllerGetSensorData(gc, SDL_SENSOR_GYRO, g, 3) != 0 ||
        SDL_GameControllerGetSensorData(gc, SDL_SENSOR_ACCEL, ac, 3) != 0) {
      std::printf("M -\n");
    } else {
      std::printf("M %.5f %.5f %.5f %.5f %.5f %.5f\n", g[0], g[1], g[2], ac[0], ac[1], ac[2]);
    }
  } else if (linea == "tactil") {
    const int pads = SDL_GameControllerGetNumTouchpads(gc);
    std::string t = "T " + std::to_string(pads);
    for (int f = 0; pads > 0 && f < SDL_GameControllerGetNumTouchpadFingers(gc, 0); ++f) {
      Uint8 abajo = 0;
      float x = 0, y = 0, p = 0;
      SDL_GameControllerGetTouchpadFinger(gc, 0, f, &abajo, &x, &y, &p);
      char d[64];
      std::snprintf(d, sizeof d, " %d %.5f %.5f", abajo, x, y);
      t += d;
    }
    std::printf("%s\n", t.c_str());
  } else {
    std::printf("? %s\n", linea.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: quorrel-juego-sdl VENDOR PRODUCT SEGUNDOS\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto vendor = static_cast<Uint16>(std::strtoul(argv[1], nullptr, 16));
  const auto product = static_cast<Uint16>(std::strtoul(argv[2], nullptr, 16));
  const Uint32 plazo = static_cast<Uint32>(std::atof(argv[3]) * 1000);
  if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::printf("NINGUNO SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  // Looked for until it shows up: SDL finds devices by scanning, a moment after they appear.
  SDL_GameController* gc = nullptr;
  std::string visto;
  const Uint32 inicio = SDL_GetTicks();
  while (!gc && SDL_GetTicks() - inicio < plazo) {
    SDL_GameControllerUpdate();
    gc = abrir(vendor, product, visto);
    if (!gc) SDL_Delay(50);
  }
  if (!gc) {
    std::printf("NINGUNO%s\n", visto.empty() ? " (no joystick)" : visto.c_str());
    SDL_Quit();
    return 1;
  }
  const char* ruta = SDL_GameControllerPath(gc);
  const char* nombre = SDL_GameControllerName(gc);
  char guid[40];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gc)), guid, sizeof guid);
  std::printf("PAD %s %s version %04x guid %s |%s\n", tipo(SDL_GameControllerGetType(gc)), ruta ? ruta : "?",
              SDL_GameControllerGetProductVersion(gc), guid, visto.c_str());
  std::printf("NOMBRE %s\n", nombre ? nombre : "");
  // The HID devices SDL's own drivers may take (none when its hidapi is switched off).
  std::string hid = "HID";
  if (SDL_hid_init() == 0) {
    SDL_hid_device_info* lista = SDL_hid_enumerate(0, 0);
    for (auto* d = lista; d; d = d->next) {
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", d->vendor_id, d->product_id);
      hid += std::string(" [") + ids + " " + (d->path ? d->path : "?") + "]";
    }
    SDL_hid_free_enumeration(lista);
  }
  std::printf("%s\n", hid.c_str());

  // SDL reads its devices while it is updated: the loop keeps doing so between orders.
  std::string pendiente;
  for (;;) {
    SDL_GameControllerUpdate();
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 2) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    pendiente.append(buf, static_cast<std::size_t>(n));
    for (std::size_t fin; (fin = pendiente.find('\n')) != std::string::npos;) {
      const std::string linea = pendiente.substr(0, fin);
      pendiente.erase(0, fin + 1);
      if (linea == "fin") {
        SDL_GameControllerClose(gc);
        SDL_Quit();
        return 0;
      }
      SDL_GameControllerUpdate();
      orden(gc, linea);
    }
  }
  SDL_GameControllerClose(gc);
  SDL_Quit();
  return 0;
}
