#ifndef NOTEVA_TESTS_SDK_C_API_H
#define NOTEVA_TESTS_SDK_C_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the controller and drawing module from C, fills (10, 10)-(20, 20) white and updates it with the
 * "highlight/4GL" waveform as a partial update; the update's result, or -1 when opening fails. */
int c_api_draw_and_update(void);

#ifdef __cplusplus
}
#endif

#endif
