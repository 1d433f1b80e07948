/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekconfig.h"

#include <errno.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>

#include "devroot.h"

#define EK_LOG_TAG "ekconfig"
#include "eklog.h"

/* One cached key. The cache is keyed by the key text alone; has_number tells whether numeric_value was read,
 * so that a key first read as text is parsed again when a number is asked for (and the other way round). */
struct ekconfig_kv {
    char *key;
    // NULL until the text is first needed. Once set it stays until ekconfig_free(), because
    // callers may hold the pointer.
    char *str_value;
    union {
        int int_value;
        unsigned long ulong_value;
        char char_value;
    } numeric_value;
    int has_number;
};

struct ekconfig {
    // Parsed once by ekconfig_init(); the getters do not go back to the file on disk.
    GKeyFile *key_file;
    GSList *cache; /* of ekconfig_kv, newest first */
    char *group;
    char *file_path;
};

static void free_kv(gpointer data)
{
    ekconfig_kv *kv = static_cast<ekconfig_kv *>(data);
    g_free(kv->key);
    g_free(kv->str_value);
    g_free(kv);
}

// Returns NULL when the file cannot be loaded. The group is not checked here: if it is missing,
// later lookups just give their defaults.
ekconfig *ekconfig_init(const char *file, const char *group)
{
    assert(group);
    ekconfig *config = static_cast<ekconfig *>(calloc(1, sizeof *config));
    if (!config)
        return NULL;
    // Keeps the device path, which ekconfig_get_file_path() returns; only the load below uses the
    // mapped one.
    config->file_path = g_strdup(file ? file : EKCONFIG_DEFAULT_FILE);
    config->group = g_strdup(group);
    config->key_file = g_key_file_new();

    char *mapped = devroot_path_dup(config->file_path);
    GError *error = NULL;
    gboolean loaded = mapped && g_key_file_load_from_file(config->key_file, mapped, G_KEY_FILE_NONE, &error);
    free(mapped);
    if (!loaded) {
        // A failed mapping skips the load, so there may be no error object to free.
        if (error)
            g_error_free(error);
        // The zeroed struct has an empty cache at this point, so the normal free function also
        // serves this failure path.
        ekconfig_free(config);
        return NULL;
    }
    return config;
}

void ekconfig_free(ekconfig *config)
{
    assert(config);
    g_slist_free_full(config->cache, free_kv);
    if (config->key_file)
        g_key_file_free(config->key_file);
    g_free(config->group);
    g_free(config->file_path);
    free(config);
}

const char *ekconfig_get_file_path(const ekconfig *config)
{
    assert(config);
    return config->file_path;
}

const char *ekconfig_get_group(const ekconfig *config)
{
    assert(config);
    return config->group;
}

static ekconfig_kv *find(ekconfig *config, const char *key)
{
    for (GSList *it = config->cache; it; it = it->next) {
        ekconfig_kv *kv = static_cast<ekconfig_kv *>(it->data);
        if (strcmp(kv->key, key) == 0)
            return kv;
    }
    return NULL;
}

/* The cached entry for key, made when missing. */
static ekconfig_kv *entry(ekconfig *config, const char *key)
{
    ekconfig_kv *kv = find(config, key);
    if (kv)
        return kv;
    // The new entry has no text and no number yet; the caller fills in what it has read.
    kv = g_new0(ekconfig_kv, 1);
    kv->key = g_strdup(key);
    config->cache = g_slist_prepend(config->cache, kv);
    return kv;
}

/* The key's text from the file, or NULL when the group or key is missing. Caller frees. */
static char *read_string(ekconfig *config, const char *key)
{
    GError *error = NULL;
    char *value = g_key_file_get_string(config->key_file, config->group, key, &error);
    if (error) {
        g_error_free(error);
        g_free(value);
        return NULL;
    }
    return value;
}

const char *ekconfig_get_str(ekconfig *config, const char *key, const char *default_value)
{
    assert(config);
    assert(key);
    ekconfig_kv *kv = find(config, key);
    // An entry made by ekconfig_get_int() has a number but no text, so it does not end the search
    // here; the text is then added to the same entry.
    if (kv && kv->str_value)
        return kv->str_value;
    char *value = read_string(config, key);
    // A missing key is not cached, so each call returns the default it was given.
    if (!value)
        return default_value;
    // The cache takes over the string; the caller of this function must not free it.
    kv = entry(config, key);
    kv->str_value = value;
    return value;
}

int ekconfig_get_int(ekconfig *config, const char *key, int default_value)
{
    assert(config);
    assert(key);
    ekconfig_kv *kv = find(config, key);
    if (kv && kv->has_number)
        return kv->numeric_value.int_value;
    GError *error = NULL;
    int value = g_key_file_get_integer(config->key_file, config->group, key, &error);
    // The error is what marks a missing key or text that is not a valid integer, since the
    // returned 0 could also be a real setting.
    if (error) {
        g_error_free(error);
        return default_value;
    }
    kv = entry(config, key);
    kv->numeric_value.int_value = value;
    kv->has_number = 1;
    return value;
}

/* Reads key as base-16 text into *value, keeping the text in *text for the cache (caller frees). False when
 * the key is missing, or, with a warning naming what was asked for, when the conversion reports an error. */
static bool read_hex(ekconfig *config, const char *key, const char *what, unsigned long *value, char **text)
{
    *text = read_string(config, key);
    if (!*text)
        return false;
    errno = 0;
    *value = strtoul(*text, NULL, 16);
    if (errno) {
        g_free(*text);
        *text = NULL;
        EK_LOG("warning: failed to parse %s for %s\n", what, key);
        return false;
    }
    return true;
}

// Takes ownership of text. If the entry already has a string, the new copy is freed instead,
// because ekconfig_get_str() may have handed out the old pointer.
static void cache_number(ekconfig *config, const char *key, char *text, unsigned long value)
{
    ekconfig_kv *kv = entry(config, key);
    if (kv->str_value)
        g_free(text);
    else
        kv->str_value = text;
    kv->numeric_value.ulong_value = value;
    kv->has_number = 1;
}

unsigned long ekconfig_get_hex(ekconfig *config, const char *key, unsigned long default_value)
{
    assert(config);
    assert(key);
    ekconfig_kv *kv = find(config, key);
    if (kv && kv->has_number)
        return kv->numeric_value.ulong_value;
    unsigned long value;
    char *text;
    if (!read_hex(config, key, "hex number", &value, &text))
        return default_value;
    cache_number(config, key, text, value);
    return value;
}

unsigned char ekconfig_get_i2c_addr(ekconfig *config, const char *key, unsigned char default_value)
{
    assert(config);
    assert(key);
    ekconfig_kv *kv = find(config, key);
    if (kv && kv->has_number)
        return static_cast<unsigned char>(kv->numeric_value.char_value);
    unsigned long value;
    char *text;
    if (!read_hex(config, key, "I2C hex address", &value, &text))
        return default_value;
    if (value > 127) {
        EK_LOG("warning: 7-bit I2C address out of range: 0x%lX\n", value);
        g_free(text);
        return default_value;
    }
    kv = entry(config, key);
    if (kv->str_value)
        g_free(text);
    else
        kv->str_value = text;
    kv->numeric_value.ulong_value = 0;
    kv->numeric_value.char_value = static_cast<char>(value);
    kv->has_number = 1;
    return static_cast<unsigned char>(value);
}
