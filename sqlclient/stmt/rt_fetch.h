/*
** Process-wide settings of FETCH that the request encoders read.
*/
#ifndef SQLCLIENT_STMT_RT_FETCH_H
#define SQLCLIENT_STMT_RT_FETCH_H

#include <cstdint>

/* Rows one FETCH delivers into the arrays of a descriptor area when
** positive; 0 (the start value) fetches row by row. Set before requests are
** made and read without a lock; message 9 carries it to servers that take
** an array size (capability byte 1 bit 0x40 or 0x80). */
extern int16_t rt_fetch_array_size;

/* The program-set fetch-buffer sizes (16-bit and 32-bit, both 4096 at
** start): a describe sizes the row buffer by them when they pass the row's
** own need (the 32-bit one on servers with 32-bit fetch sizes). */
extern int16_t rt_fetch_buffer_size;
extern int32_t rt_big_fetch_buffer_size;

#endif
