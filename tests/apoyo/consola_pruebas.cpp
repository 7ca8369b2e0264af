// Test programs show warnings as the command-line programs do, so that a test reads them where
// those programs print them: "AVISO: " lines on standard output.

#include <iostream>
#include <memory>

#include "app/consola.hpp"

namespace {

const bool instalado = [] {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  return true;
}();

}  // namespace
