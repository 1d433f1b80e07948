// Process-wide state of the test application that outlives its event loop.
#ifndef APPLICATION_H
#define APPLICATION_H

// Raised by the battery check right before it quits the event loop: the farewell screen then says why.
extern bool batteryEmpty;

#endif
