/* SDK configuration: one group of an ini-style key file, read with typed accessors and cached per handle. */
#ifndef EKSDK_EKCONFIG_H
#define EKSDK_EKCONFIG_H

#ifdef __cplusplus
extern "C" {
#endif

#define EKCONFIG_DEFAULT_FILE "/system/etc/eksdk.ini"

typedef struct ekconfig ekconfig;

/* Opens file (NULL: the default file, a device path) and remembers group; NULL when the file cannot be
 * loaded. The group need not exist. */
ekconfig *ekconfig_init(const char *file, const char *group);
void ekconfig_free(ekconfig *config);

const char *ekconfig_get_file_path(const ekconfig *config);
const char *ekconfig_get_group(const ekconfig *config);

/* Missing or unparsable keys give the default, which is never cached. A key once read keeps its value for
 * the life of the handle, whatever default later calls pass. The text belongs to the handle. */
const char *ekconfig_get_str(ekconfig *config, const char *key, const char *default_value);
int ekconfig_get_int(ekconfig *config, const char *key, int default_value);
unsigned long ekconfig_get_hex(ekconfig *config, const char *key, unsigned long default_value);
unsigned char ekconfig_get_i2c_addr(ekconfig *config, const char *key, unsigned char default_value);

#ifdef __cplusplus
}
#endif

#endif
