// Process-wide state of the test application that outlives its event loop.
#ifndef APPLICATION_H
#define APPLICATION_H

// Raised when an empty battery quits the event loop (main gives the backend the handler that raises it): the
// farewell screen then says why.
extern bool batteryEmpty;

#endif
