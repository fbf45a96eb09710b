/* MD5 message digest (RFC 1321) with C linkage. */
#ifndef KORVAL_MD5_H
#define KORVAL_MD5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t md5_byte_t;
typedef uint32_t md5_word_t;

/* A digest in progress; owned by the caller, set up by md5_init. */
struct md5_state_s {
  md5_word_t bits[2];   /* message length in bits mod 2^64, low word first */
  md5_word_t chain[4];  /* the chaining values A, B, C, D */
  md5_byte_t block[64]; /* bytes of the block not yet complete */
};

/* Starts a new message. */
void md5_init(struct md5_state_s* state);
/* Appends count bytes to the message; a count of 0 or less appends nothing. */
void md5_append(struct md5_state_s* state, const md5_byte_t* data, int count);
/* Pads the message, writes its 16-byte digest; the state is spent afterwards. */
void md5_finish(struct md5_state_s* state, md5_byte_t digest[16]);

#ifdef __cplusplus
}
#endif

#endif /* KORVAL_MD5_H */
