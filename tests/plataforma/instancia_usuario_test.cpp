// One chain per user: the instance lock in the user's runtime folder, the holder's pid and the
// panel address it leaves there for the start that is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;

TEST(InstanciaUsuario, LaSegundaVeAlDuenoYSuDireccionHastaQueSeVa) {
  const fs::path rt = fs::temp_directory_path() / ("quorrel_rt_" + std::to_string(::getpid()));
  fs::remove_all(rt);
  fs::create_directories(rt);
  fs::permissions(rt, fs::perms(0700));
  ::setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);

  auto primera = sistema_linux();
  const auto a = primera->tomar_instancia();
  ASSERT_TRUE(a.tomada) << a.error;
  primera->publicar_direccion("http://127.0.0.1:4242/#secreto");
  struct stat st {};
  ASSERT_EQ(::stat((rt / "quorrel" / "panel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the token is the user's only";
  ASSERT_EQ(::stat((rt / "quorrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto segunda = sistema_linux();
  const auto b = segunda->tomar_instancia();
  EXPECT_FALSE(b.tomada);
  EXPECT_TRUE(b.error.empty());
  EXPECT_EQ(b.dueno, ::getpid());
  EXPECT_EQ(b.direccion, "http://127.0.0.1:4242/#secreto");

  // The holder gone (as after a kill): the next start takes it, and no stale address is left.
  primera.reset();
  const auto c = segunda->tomar_instancia();
  EXPECT_TRUE(c.tomada);
  EXPECT_FALSE(fs::exists(rt / "quorrel" / "panel"));

  // A runtime folder others can enter is not this user's own: no check rather than a shared one.
  segunda.reset();
  fs::permissions(rt, fs::perms(0755));
  auto tercera = sistema_linux();
  auto cuarta = sistema_linux();
  EXPECT_TRUE(tercera->tomar_instancia().tomada);
  EXPECT_TRUE(cuarta->tomar_instancia().tomada);
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(rt);
}

}  // namespace
}  // namespace quorrel::plataforma
