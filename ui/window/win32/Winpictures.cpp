// The program's pictures: PNG resources (RCDATA) decoded with WIC into
// premultiplied 32-bit DIB sections, kept by name.
#include <windows.h>
#include <wincodec.h>

#include <map>

#include "ui/window/win32/Wininternal.h"

namespace d2::win {

namespace {

// Releases a COM interface when the scope ends.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  // Gives the raw slot to calls that return an interface through an out parameter. It does not
  // release a pointer already held, so use it once per object.
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Finds, sizes, loads and locks the resource. The pointer leads into the loaded module, so nobody
// frees it; data and size are meaningful only when this returns true.
bool ResourceBytes(const std::string& name, const BYTE*& data, DWORD& size) {
  const std::wstring wide(name.begin(), name.end());  // resource names are ASCII
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return false;
  size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr || size == 0) return false;
  data = static_cast<const BYTE*>(LockResource(loaded));
  return data != nullptr;
}

// Chains WIC objects: stream over the resource bytes, decoder, first frame, converter. A failing
// step returns null, and the TComPtr locals release what was made so far. COM must already be
// initialised on the calling thread.
std::shared_ptr<TPicture> Decode(const std::string& name) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!ResourceBytes(name, data, size)) return nullptr;
  TComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.Out()))))
    return nullptr;
  TComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.Out()))) return nullptr;
  // The stream only reads; the resource stays mapped for the process.
  if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), size))) return nullptr;
  TComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out())))
    return nullptr;
  TComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Out()))) return nullptr;
  TComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Out()))) return nullptr;
  // Whatever the PNG holds, palette or plain RGB, becomes four bytes a pixel with the colours
  // multiplied by alpha, the layout the DIB below expects.
  if (FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                   0.0, WICBitmapPaletteTypeCustom)))
    return nullptr;
  UINT width = 0;
  UINT height = 0;
  // The upper limit also keeps the size arithmetic in range: 16384 * 4 * 16384 is 1073741824,
  // which fits a UINT.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384)
    return nullptr;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = LONG(width);
  info.bmiHeader.biHeight = -LONG(height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The bitmap owns the memory behind bits; deleting the bitmap frees it too.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  // DIB rows end on four-byte boundaries, and 32-bit pixels meet that without padding: a width of
  // 5 gives a stride of 20.
  const UINT stride = width * 4;
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // From here the picture object owns the bitmap and deletes it in its destructor.
  return std::make_shared<TWinPicture>(name, TSize{int(width), int(height)}, bitmap);
}

}  // namespace

TWinPicture::~TWinPicture() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

// A decoded picture stays in the cache and is shared by later callers. A failure is not stored, so
// asking for the same name again repeats the decoding.
std::shared_ptr<TPicture> LoadPicture(const std::string& name) {
  static std::map<std::string, std::shared_ptr<TPicture>> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  auto picture = Decode(name);
  if (picture != nullptr) cache.emplace(name, picture);
  return picture;
}

}  // namespace d2::win
