/* SDK configuration: one group of an ini-style key file, read with typed accessors and cached per handle.
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
#ifndef EKSDK_EKCONFIG_H
#define EKSDK_EKCONFIG_H

#ifdef __cplusplus
extern "C" {
#endif

#define EKCONFIG_DEFAULT_FILE "/system/etc/eksdk.ini"

typedef struct ekconfig ekconfig;

/* Opens file (NULL: EKCONFIG_DEFAULT_FILE; a device path, read through the device root) and remembers group,
 * which need not exist. Needs: group non-NULL. Returns the handle (release it with ekconfig_free), or NULL
 * when memory runs out or the file cannot be loaded as a key file. */
ekconfig *ekconfig_init(const char *file, const char *group);
/* Releases the handle and every text it handed out. Needs: config non-NULL. */
void ekconfig_free(ekconfig *config);

/* The file given to ekconfig_init, or the default file. Needs: config non-NULL. The text belongs to the handle. */
const char *ekconfig_get_file_path(const ekconfig *config);
/* The group given to ekconfig_init. Needs: config non-NULL. The text belongs to the handle. */
const char *ekconfig_get_group(const ekconfig *config);

/* The getters below read key of the group. A missing or unparsable key gives the default, which is never
 * cached; a key once read keeps its value for the life of the handle, whatever default later calls pass.
 * Needs: config and key non-NULL. */

/* The key's text, or default_value. The text belongs to the handle. */
const char *ekconfig_get_str(ekconfig *config, const char *key, const char *default_value);
/* The key as a decimal integer, or default_value. */
int ekconfig_get_int(ekconfig *config, const char *key, int default_value);
/* The key as base-16 text ("1f", "0x1f"), or default_value. Conversion stops at the first other character
 * (text without leading digits gives 0); a value beyond the range gives the default with a warning. */
unsigned long ekconfig_get_hex(ekconfig *config, const char *key, unsigned long default_value);
/* The key as a 7-bit I2C address in base 16, or default_value; a value beyond the range or above 0x7F gives
 * the default with a warning. */
unsigned char ekconfig_get_i2c_addr(ekconfig *config, const char *key, unsigned char default_value);

#ifdef __cplusplus
}
#endif

#endif
