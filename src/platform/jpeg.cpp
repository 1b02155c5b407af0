/*
 * Decodes and encodes JPEG in memory through libjpeg. Each public call fills a job record and
 * passes it to RunDecode or RunEncode. These install an error manager whose handler longjmps back
 * to a setjmp in the same function, so a libjpeg error becomes a message in the job, which the
 * caller throws once libjpeg's state is destroyed. Decoding writes into memory that a row callback
 * supplies once the output size is known, so one decoder serves both new pixel buffers and
 * appending to a string.
 */
#include "platform/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace vqx::platform {

namespace {

// Error manager: errors and warnings jump back to the caller instead of ending the process.
struct tErrorMgr {
  // Pub must stay the first member, because the handlers cast libjpeg's error pointer back to the
  // whole record.
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr c) {
  auto *e = reinterpret_cast<tErrorMgr *>(c->err);
  (*c->err->format_message)(c, e->Message);
  // Never returns: control resumes at the setjmp in RunDecode or RunEncode, which copies Message
  // into the job.
  longjmp(e->Jump, 1);
}

void OnMessage(j_common_ptr c, int iLevel) {
  // libjpeg gives warnings level -1 and trace messages higher levels; only warnings are turned
  // into errors, the rest are dropped.
  if (iLevel < 0) OnError(c);  // a warning means damaged data
}

void InitErrorMgr(tErrorMgr &e) {
  jpeg_std_error(&e.Pub);
  e.Pub.error_exit = OnError;
  e.Pub.emit_message = OnMessage;
  e.Message[0] = 0;
}

// Where decoded rows go: given the picture's size, the address of its first row (the rows
// follow, Width x 3 bytes each, no padding).
using tRowsFn = uint8_t *(*)(void *pSink, int iWidth, int iHeight);

struct tDecodeJob {
  const std::string *Data;
  int64_t MaxPixels;
  bool HeaderOnly;
  tJpegInfo Info;
  tRowsFn Rows;
  void *Sink;
  char Error[JMSG_LENGTH_MAX + 64];
};

// Each channel is computed as channel times black over 255. Plain CMYK is inverted first, so
// c=0,k=0 gives 255*255/255=255, white; Adobe-inverted data is used as stored.
void ToRGB(const uint8_t *pSrc, uint8_t *pDst, int iWidth, bool bInverted) {
  for (int x = 0; x < iWidth; ++x, pSrc += 4, pDst += 3) {
    int c = pSrc[0], m = pSrc[1], y = pSrc[2], k = pSrc[3];
    if (!bInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    pDst[0] = static_cast<uint8_t>(c * k / 255);
    pDst[1] = static_cast<uint8_t>(m * k / 255);
    pDst[2] = static_cast<uint8_t>(y * k / 255);
  }
}

// The libjpeg part of decoding; no object with a destructor lives in this frame.
bool RunDecode(tDecodeJob *pJob) {
  jpeg_decompress_struct cinfo;
  tErrorMgr err;
  InitErrorMgr(err);
  cinfo.err = &err.Pub;
  // Reached a second time through longjmp after any libjpeg error; destroying the decompressor
  // also releases the CMYK scratch row.
  if (setjmp(err.Jump)) {
    std::snprintf(pJob->Error, sizeof pJob->Error, "JPEG: %s", err.Message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(pJob->Data->data()),
               static_cast<unsigned long>(pJob->Data->size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0);
  jpeg_read_header(&cinfo, TRUE);
  const int64_t iPixels = static_cast<int64_t>(cinfo.image_width) * cinfo.image_height;
  // The product is taken in 64 bits so large sizes cannot wrap; 8000x5000 is exactly 40,000,000
  // and passes the default limit.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || iPixels > pJob->MaxPixels) {
    std::snprintf(pJob->Error, sizeof pJob->Error, "JPEG: picture of %ux%u pixels refused",
                  cinfo.image_width, cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  pJob->Info.Width = static_cast<int>(cinfo.image_width);
  pJob->Info.Height = static_cast<int>(cinfo.image_height);
  pJob->Info.Components = cinfo.num_components;
  pJob->Info.InvertedCMYK = cinfo.num_components == 4 && cinfo.saw_Adobe_marker;
  // ReadJpegInfo stops here, which is why its job has no Rows or Sink.
  if (pJob->HeaderOnly) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  const bool bCMYK = cinfo.num_components == 4;
  // Four components are decoded as CMYK and converted by ToRGB; everything else is asked of
  // libjpeg as RGB, three bytes a pixel.
  cinfo.out_color_space = bCMYK ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int iWidth = static_cast<int>(cinfo.output_width);
  const size_t iRow = static_cast<size_t>(iWidth) * 3;
  // Called once, after start_decompress fixes the output size; the sink must provide output_height
  // rows of iRow bytes.
  uint8_t *pOut = pJob->Rows(pJob->Sink, iWidth, static_cast<int>(cinfo.output_height));
  // A scratch row of four bytes a pixel from libjpeg's image pool, freed with the decompressor.
  JSAMPARRAY cmyk = bCMYK ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                        cinfo.output_width * 4, 1)
                          : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so it both drives the loop and places the next
    // row.
    uint8_t *pDst = pOut + iRow * cinfo.output_scanline;
    if (bCMYK) {
      jpeg_read_scanlines(&cinfo, cmyk, 1);
      ToRGB(cmyk[0], pDst, iWidth, pJob->Info.InvertedCMYK);
    } else {
      // As many rows as the decoder has ready (a row group: one to four rows) in one call.
      JSAMPROW rows[4];
      // Capped by the rows left so no pointer lies past the buffer: with 10 rows and 8 read, n is
      // 2. If fewer rows come back, the loop restarts from the new scanline.
      const JDIMENSION n = std::min<JDIMENSION>(4, cinfo.output_height - cinfo.output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) rows[i] = pDst + iRow * i;
      jpeg_read_scanlines(&cinfo, rows, n);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct tEncodeJob {
  const tPixels *In;
  int Quality;
  unsigned char *Buffer = nullptr;
  unsigned long Size = 0;
  char Error[JMSG_LENGTH_MAX + 64];
};

bool RunEncode(tEncodeJob *pJob) {
  jpeg_compress_struct cinfo;
  tErrorMgr err;
  InitErrorMgr(err);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    std::snprintf(pJob->Error, sizeof pJob->Error, "JPEG: %s", err.Message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates Buffer and sets Size; EncodeJpeg frees it whether or not encoding succeeded.
  jpeg_mem_dest(&cinfo, &pJob->Buffer, &pJob->Size);
  const tPixels &in = *pJob->In;
  cinfo.image_width = static_cast<JDIMENSION>(in.Width);
  cinfo.image_height = static_cast<JDIMENSION>(in.Height);
  cinfo.input_components = in.Components;
  cinfo.in_color_space = in.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, pJob->Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t iRow = static_cast<size_t>(in.Width) * static_cast<size_t>(in.Components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(in.Data.data() + iRow * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

tJpegInfo ReadJpegInfo(const std::string &sData, int64_t iMaxPixels) {
  tDecodeJob job{&sData, iMaxPixels, true, {}, nullptr, nullptr, {}};
  if (!RunDecode(&job)) throw EJpegError(job.Error);
  return job.Info;
}

tPixels DecodeJpeg(const std::string &sData, int64_t iMaxPixels) {
  tPixels out;
  auto rows = [](void *pSink, int iWidth, int iHeight) {
    tPixels &px = *static_cast<tPixels *>(pSink);
    px.Width = iWidth;
    px.Height = iHeight;
    px.Components = 3;
    px.Data.resize(static_cast<size_t>(iWidth) * 3 * static_cast<size_t>(iHeight));
    return px.Data.data();
  };
  tDecodeJob job{&sData, iMaxPixels, false, {}, rows, &out, {}};
  if (!RunDecode(&job)) throw EJpegError(job.Error);
  return out;
}

tJpegInfo DecodeJpegInto(const std::string &sData, std::string &sOut, int64_t iMaxPixels) {
  // On failure the string is cut back to this size, dropping any partly decoded rows.
  const size_t iOld = sOut.size();
  auto rows = [](void *pSink, int iWidth, int iHeight) {
    std::string &s = *static_cast<std::string *>(pSink);
    const size_t iAt = s.size();
    s.resize(iAt + static_cast<size_t>(iWidth) * 3 * static_cast<size_t>(iHeight));
    return reinterpret_cast<uint8_t *>(s.data() + iAt);
  };
  tDecodeJob job{&sData, iMaxPixels, false, {}, rows, &sOut, {}};
  if (!RunDecode(&job)) {
    sOut.resize(iOld);
    throw EJpegError(job.Error);
  }
  return job.Info;
}

std::string EncodeJpeg(const tPixels &Pixels, int iQuality) {
  // Checked before libjpeg sees the pixels, since the encoder reads Width x Height x Components
  // bytes from Data.
  if (Pixels.Width <= 0 || Pixels.Height <= 0 || (Pixels.Components != 1 && Pixels.Components != 3) ||
      Pixels.Data.size() < static_cast<size_t>(Pixels.Width) * Pixels.Height * Pixels.Components)
    throw EJpegError("JPEG: no pixels to encode");
  tEncodeJob job;
  job.In = &Pixels;
  // Clamped to 1..100: 0 becomes 1, 150 becomes 100.
  job.Quality = iQuality < 1 ? 1 : (iQuality > 100 ? 100 : iQuality);
  bool bOk = RunEncode(&job);
  std::string s;
  if (bOk) s.assign(reinterpret_cast<char *>(job.Buffer), job.Size);
  // Freed before throwing, so a failed encode does not keep a partly written buffer.
  std::free(job.Buffer);
  if (!bOk) throw EJpegError(job.Error);
  return s;
}

}  // namespace vqx::platform
