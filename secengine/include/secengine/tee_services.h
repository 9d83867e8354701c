/*
 * TEE services of libsecengine, each a thin client of one engine applet over the TEE Client
 * API: the token store (with the host-side builder of unprotected tokens), applet loading, the
 * disk-encryption key and the secure channel. Every call opens and closes its own TEE context
 * and session; the token, disk-key and secure-channel calls also open and close the library,
 * so an application that opened it finds it closed afterwards.
 */
#ifndef SECENGINE_TEE_SERVICES_H
#define SECENGINE_TEE_SERVICES_H

#include <stdint.h>

#include "secengine/tee_client_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token store results; any other value is a TEE Client API result as it came. */
#define TEE_TOKEN_OK 0x00000000u
#define TEE_TOKEN_ERR_NULL 0xCAB1A201u
#define TEE_TOKEN_ERR_INVALID 0xCAB1A205u
#define TEE_TOKEN_ERR_NOMEM 0xCAB1A206u
#define TEE_TOKEN_ERR_LIB_INIT 0xCAB1A220u
#define TEE_TOKEN_ERR_CONTEXT 0xCAB1A221u
#define TEE_TOKEN_ERR_REGISTER 0xCAB1A222u

/* The one data group an unprotected token carries, and the builder's sizes. */
#define TEE_TOKEN_DGROUP_ID 31u
#define TEE_TOKEN_HEADER_SIZE 828u
#define TEE_TOKEN_CAPACITY 4924u

/* Header sizes returned by the info calls. */
#define TEE_TOKEN_ITEM_INFO_SIZE 16u
#define TEE_TOKEN_SGROUP_INFO_SIZE 36u
#define TEE_TOKEN_DGROUP_INFO_SIZE 28u
#define TEE_TOKEN_INFO_SIZE 72u

/* Builder handle of an unprotected token. */
typedef struct {
    uint8_t *buffer;
    uint32_t used;       /* bytes */
    uint32_t capacity;   /* bytes */
} tee_token_handle_t;

KVQ_API uint32_t tee_token_remove(uint32_t tokenId, uint32_t trailing);
KVQ_API uint32_t tee_token_validate(uint32_t tokenId, uint32_t trailing);
KVQ_API uint32_t tee_token_validate_all(uint32_t trailing);
KVQ_API uint32_t tee_token_update_start(uint32_t trailing);
KVQ_API uint32_t tee_token_update_cancel(uint32_t trailing);
KVQ_API uint32_t tee_token_update_end(uint32_t trailing);
KVQ_API uint32_t tee_token_write(const void *token, uint32_t size, uint32_t trailing);
KVQ_API uint32_t tee_token_write_tmp(const void *token, uint32_t size, uint32_t trailing);
KVQ_API uint32_t tee_token_unformatted_write(uint32_t groupId, uint32_t subgroupId, uint32_t itemId,
                                             const void *data, uint32_t size, uint32_t trailing);
KVQ_API uint32_t tee_token_item_read(uint32_t groupId, uint32_t subgroupId, uint32_t itemId, int32_t offset,
                                     void *buffer, uint32_t size, uint32_t trailing);
KVQ_API uint32_t tee_token_item_info_get(uint32_t groupId, uint32_t subgroupId, uint32_t itemId,
                                         uint8_t info[16], uint32_t trailing);
KVQ_API uint32_t tee_token_item_size_get(uint32_t groupId, uint32_t subgroupId, uint32_t itemId,
                                         uint32_t *size, uint32_t trailing);
KVQ_API uint32_t tee_token_sgroup_info_get(uint32_t groupId, uint32_t subgroupId, uint8_t info[36],
                                           uint32_t trailing);
KVQ_API uint32_t tee_token_dgroup_info_get(uint32_t groupId, uint8_t info[28], uint32_t trailing);
KVQ_API uint32_t tee_token_info_get(uint32_t groupId, uint8_t info[72], uint32_t trailing);
KVQ_API uint32_t tee_token_read(uint32_t groupId, void *buffer, uint32_t size, uint32_t trailing);
KVQ_API uint32_t tee_partid_get(uint8_t partitionId[16]);
KVQ_API uint32_t tee_token_count_get(uint32_t *count, uint32_t trailing);
KVQ_API uint32_t tee_token_minver_get(uint32_t id, uint32_t *version, uint32_t trailing);
KVQ_API uint32_t tee_token_lifetimedata_get(uint32_t *word, uint8_t first[16], uint8_t second[16]);
KVQ_API uint32_t tee_token_dgids_get(uint32_t **list, uint32_t *count, uint32_t trailing);
KVQ_API uint32_t tee_token_itemids_get(uint32_t groupId, uint32_t subgroupId, uint32_t **list,
                                       uint32_t *count, uint32_t trailing);
KVQ_API uint32_t tee_token_sgids_get(uint32_t groupId, uint32_t **list, uint32_t *count, uint32_t trailing);

KVQ_API uint32_t tee_token_unprotected_start(tee_token_handle_t *handle, uint32_t groupId, uint32_t value);
KVQ_API uint32_t tee_token_unprotected_write(tee_token_handle_t *handle, uint32_t subgroupId, uint32_t itemId,
                                             const void *data, uint32_t size);
KVQ_API uint32_t tee_token_unprotected_end(tee_token_handle_t *handle, uint32_t trailing);

/* Applet loading through the primary applet. */
KVQ_API TEEC_Result tee_load_applet(const void *image, uint32_t size);
KVQ_API TEEC_Result tee_unload_applet(const uint8_t appletId[16]);

/* Disk-encryption key. */
KVQ_API TEEC_Result tee_create_disk_enc_key(uint8_t key[16]);
KVQ_API TEEC_Result tee_verify_disk_enc_masterkey(uint8_t key[16]);

/* Secure channel results. */
#define SEC_CHANNEL_OK 0u
#define SEC_CHANNEL_NOT_RELEASED 100u
#define SEC_CHANNEL_INVALID 101u
#define SEC_CHANNEL_NOMEM 102u

/* Two-step command channel: command word 0 releases the retained reply; any other word sends
 * the data (command 1 wrapped as a tag 0x9999 TLV) and, on success, hands back the reply
 * (owned by the library until the release call) and the applet's output word. */
KVQ_API uint32_t secure_channel_callback(uint32_t *command, uint32_t *length, uint8_t **data);

#ifdef __cplusplus
}
#endif

#endif
