// The hand-over of the device to its regular system at the end of the factory flow: services, boot loader,
// kernel, device tree and modules of the regular system, then the end of the application. Every step runs
// whatever the outcome of the one before.
#ifndef HANDOVER_H
#define HANDOVER_H

namespace HandOver {

void disableOurselves();

} // namespace HandOver

#endif
