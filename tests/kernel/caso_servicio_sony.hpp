#pragma once
// The kernel case "servicio_sony": the system service hides, for an ordinary user's chain, a
// controller bound to the kernel's DualSense driver with joydev loaded (its hidraw node, its three
// input nodes and its joystick node), gives it back when the chain is killed, and hides it again
// after a re-plug. Prints its verdict on the console as the other cases do.

namespace quorrel::kernel {

bool caso_servicio_sony();

}  // namespace quorrel::kernel
