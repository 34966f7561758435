/* The interface of the wavelet image codec library liblwf215p.so: the
 * structures its callers fill and the five entry points, each exported under
 * the name of its ordinal (LWF215P_ordinal_n).
 *
 * The structures keep the order and the 32- and 16-bit fields of the
 * codec's 32-bit interface; pointers are native (8 bytes on x86-64) and every
 * field is naturally aligned, so the byte offsets differ from the 32-bit ones.
 *
 * The library shipped with this project stands in for the codec: it reads
 * JPEG 2000 codestreams (and JP2 files) through OpenJPEG. Its colour spaces:
 * 1 grey of up to 8 bits, 17 grey of more, 2 RGB, 6 YCbCr, 3 CMYK (four
 * components), 0 anything else. The codec texts and the codec number are
 * accepted and not used. */
#ifndef LWF215P_H
#define LWF215P_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LWF_WORK_AREAS 5
#define LWF_READ_BUFFER_SIZE 4096
#define LWF_PARAMETER_AREA_SIZE 36

/* Colour spaces of the image description. */
#define LWF_COLORSPACE_GREY 1
#define LWF_COLORSPACE_RGB 2
#define LWF_COLORSPACE_CMYK 3
#define LWF_COLORSPACE_YCC 6
#define LWF_COLORSPACE_GREY16 17

/* Pixel formats of the output description. */
#define LWF_PIXELS_GREY8 0x00
#define LWF_PIXELS_BGR24 0x13
#define LWF_PIXELS_GREY16 0x20

/* The input description's stage: before the header is read, before decoding. */
#define LWF_STAGE_HEADER 0
#define LWF_STAGE_DECODE 3

/* The memory description: the work areas the codec asks for (sizes) and the
 * caller allocates, zero-filled (pointers; none for a size of 0). Area 3 is
 * asked for before the header is read, areas 0, 1, 2 and 4 before decoding. */
typedef struct LwfMemory {
    uint32_t size[LWF_WORK_AREAS];
    void* area[LWF_WORK_AREAS];
} LwfMemory;

/* Reads up to 'count' bytes of the file into the caller's read buffer; the
 * number read. */
typedef int32_t (*LwfReadFunction)(void* context, int32_t count);
/* Moves the file position by 'offset' from where it is: 0, or 0xFFF1 for a
 * null context (and another non-zero value when the move fails). */
typedef int32_t (*LwfSeekFunction)(void* context, int32_t offset);

typedef struct LwfInput {
    int32_t reserved0;
    int32_t height;   /* 0 before the header; the image height after */
    int16_t stage;    /* LWF_STAGE_HEADER, then LWF_STAGE_DECODE */
    uint8_t* buffer;  /* the caller's read buffer, LWF_READ_BUFFER_SIZE bytes */
    int32_t buffered; /* bytes of the file's start already in the buffer */
    LwfReadFunction read;
    LwfSeekFunction seek;
    void* context;
    int32_t size; /* the file's size; then height x width x channels */
    int16_t reserved36;
    int16_t codecNumber;
    int16_t reserved40;
    char* parameters;      /* LWF_PARAMETER_AREA_SIZE bytes: the second codec text */
    const char* codecText; /* the first codec text, or null */
    int32_t reserved52[4];
} LwfInput;

/* Written by the header reader. */
typedef struct LwfImage {
    int32_t height;
    int32_t width;
    int32_t reserved8;
    int32_t reserved12;
    int32_t value16; /* the stand-in: the number of components */
    int32_t value20; /* the stand-in: the precision of the first component in bits */
    int16_t colorSpace;
    int16_t reserved26;
    int32_t reserved28[9];
} LwfImage;

typedef struct LwfOutput {
    int32_t height;
    int32_t width;
    uint8_t* topRow;     /* where the image's top row goes */
    int32_t pitch;       /* bytes from one row to the next below it: negative, bottom-up */
    int16_t pixelFormat; /* LWF_PIXELS_... */
    int32_t value16;     /* as the image description gave them */
    int32_t value20;
    int32_t maxValue; /* 0xFF for 8-bit grey, 0xFFFF otherwise */
} LwfOutput;

/* Statuses: 0 is success. */
typedef int16_t LwfStatus;

/* 3: the work area the header reader needs. */
LwfStatus LWF215P_ordinal_3(LwfMemory* memory);
/* 4: reads the image header. */
LwfStatus LWF215P_ordinal_4(LwfImage* image, LwfInput* input, LwfMemory* memory);
/* 5: the work areas decoding needs. */
LwfStatus LWF215P_ordinal_5(LwfOutput* output, LwfInput* input, LwfMemory* memory);
/* 6: decodes the image into the output rows. */
LwfStatus LWF215P_ordinal_6(LwfOutput* output, LwfInput* input, LwfMemory* memory);
/* 8: the text of a status (never null). */
const char* LWF215P_ordinal_8(LwfStatus status);

#ifdef __cplusplus
}
#endif

#endif
