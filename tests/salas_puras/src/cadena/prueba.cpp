// Where salas_puras_test.sh writes what the room must not do; clean, it does nothing.
namespace quorrel {
int prueba() { return 0; }
}  // namespace quorrel
