// A drawing layer with the Windows GDI semantics the gauge relies on:
// device-independent bitmaps (Windows BMP files, packed DIB blocks), device
// contexts that paint into in-memory 32-bit surfaces, regions as sets of
// rectangles, logical fonts and text. Implemented by qx_gdi.
// (Declarations beyond the font calls below are added by the gdi layer.)
#pragma once

#include <qx/com.h>

typedef struct HGDIOBJ__* HGDIOBJ;
typedef struct HFONT__* HFONT;

#define LF_FACESIZE 32
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA has its Windows layout");

QX_API HFONT CreateFontIndirectA(const LOGFONTA* logfont);
QX_API BOOL DeleteObject(HGDIOBJ object);
