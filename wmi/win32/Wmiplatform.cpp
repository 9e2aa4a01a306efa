// WMI through COM: a thin layer that turns the session interface into
// IWbemLocator / IWbemServices / IWbemClassObject calls and passes every
// HRESULT up unchanged. Runs only on the WMI worker thread.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include "wmi/Wmisessionutil.h"

namespace d2 {

namespace {

const CLSID kClsidWbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID kIidWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// wchar_t has 16 bits on Windows, so both types hold the same UTF-16 units. The pointer is
// borrowed and lasts only while text is alive and unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// One BSTR, freed on every way out.
class Bstr {
 public:
  // The length is passed explicitly, so a null character inside the text does not cut it short.
  // When memory runs out value_ is null, which users detect with ok().
  explicit Bstr(const std::u16string& text)
      : value_(SysAllocStringLen(Wide(text), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }
  bool ok() const { return value_ != nullptr; }

 private:
  BSTR value_;
};

// One COM reference, released on every way out.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the caller's reference without an AddRef, so the caller must not release it as
  // well.
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  // Drops the held reference first, so a COM call that fills the pointer neither leaks the old one
  // nor sees a stale value. The reference it stores belongs to this object.
  T** out() {
    reset();
    return &p_;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// Wraps a reference without losing it when the wrapper cannot be made.
template <class W, class T>
std::unique_ptr<W> Wrap(ComPtr<T>& p) {
  // make_unique can throw; p still owns the reference then and releases it. Only when the wrapper
  // holds the pointer does p let go, so exactly one Release follows.
  auto wrapper = std::make_unique<W>(p.get());
  p.release();
  return wrapper;
}

class clComWmiObject : public clWmiObject {
 public:
  explicit clComWmiObject(IWbemClassObject* object) : object_(object) {}
  IWbemClassObject* get() const { return object_.get(); }

  WmiResult Get(const std::u16string& name, WmiValue& value) override {
    // Cleared first, so a failed read leaves a null value of type 0 and nothing from an earlier
    // call.
    value = WmiValue{};
    VARIANT v;
    VariantInit(&v);
    CIMTYPE type = 0;
    HRESULT hr = object_.get()->Get(Wide(name), 0, &v, &type, nullptr);
    if (FAILED(hr)) return hr;
    value.cimType = static_cast<uint32_t>(type);
    // A VT_BSTR with a null pointer, which COM treats as an empty string, falls through to the
    // last branch: not null, with empty text.
    if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
      value.isNull = false;
      value.text.assign(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal));
    } else if (v.vt == VT_I4 || v.vt == VT_UI4) {
      // WMI carries uint32 properties in a VT_I4.
      value.isNull = false;
      // The cast keeps the bits: an lVal of -1 is read as 4294967295.
      value.number = static_cast<uint32_t>(v.lVal);
    } else if (v.vt != VT_NULL && v.vt != VT_EMPTY) {
      value.isNull = false;  // a type the jobs do not read
    }
    VariantClear(&v);
    return hr;
  }

  WmiResult PutString(const std::u16string& name, const std::u16string& text) override {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(Wide(text), static_cast<UINT>(text.size()));
    if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
    // Type 0 leaves the property's declared CIM type in force. VariantClear then frees the string
    // allocated above, whether or not Put succeeded.
    HRESULT hr = object_.get()->Put(Wide(name), 0, &v, 0);
    VariantClear(&v);
    return hr;
  }

  WmiResult GetMethod(const std::u16string& name, std::unique_ptr<clWmiObject>& inSignature) override {
    inSignature.reset();
    ComPtr<IWbemClassObject> in;
    HRESULT hr = object_.get()->GetMethod(Wide(name), 0, in.out(), nullptr);
    if (FAILED(hr)) return hr;
    // A method without inputs succeeds with no object, so inSignature may be empty on success and
    // callers must test it.
    if (in.get() != nullptr) inSignature = Wrap<clComWmiObject>(in);
    return hr;
  }

  WmiResult SpawnInstance(std::unique_ptr<clWmiObject>& instance) override {
    instance.reset();
    ComPtr<IWbemClassObject> spawned;
    HRESULT hr = object_.get()->SpawnInstance(0, spawned.out());
    if (FAILED(hr)) return hr;
    // Success without an object is turned into a failure, so a caller may use instance whenever
    // the result is not negative.
    if (spawned.get() == nullptr) return E_POINTER;
    instance = Wrap<clComWmiObject>(spawned);
    return hr;
  }

 private:
  ComPtr<IWbemClassObject> object_;
};

class clComWmiEnumerator : public clWmiEnumerator {
 public:
  explicit clComWmiEnumerator(IEnumWbemClassObject* enumerator) : enumerator_(enumerator) {}

  WmiResult Next(uint32_t timeoutMs, std::unique_ptr<clWmiObject>& object) override {
    object.reset();
    ComPtr<IWbemClassObject> next;
    ULONG returned = 0;
    // Asks for one object at a time. A timeout above 0x7FFFFFFF turns negative in the cast;
    // 0xFFFFFFFF becomes -1, which is WBEM_INFINITE.
    HRESULT hr = enumerator_.get()->Next(static_cast<LONG>(timeoutMs), 1, next.out(), &returned);
    if (FAILED(hr)) return hr;
    // S_OK without an object becomes S_FALSE, so S_OK always comes with one. Other success codes
    // go up as they are, with object left empty.
    if (returned == 0 || next.get() == nullptr) return hr == S_OK ? S_FALSE : hr;
    object = Wrap<clComWmiObject>(next);
    return hr;
  }

 private:
  ComPtr<IEnumWbemClassObject> enumerator_;
};

class clComWmiServices : public clWmiServices {
 public:
  explicit clComWmiServices(IWbemServices* services) : services_(services) {}

  WmiResult ExecQuery(const std::u16string& wql, std::unique_ptr<clWmiEnumerator>& enumerator) override {
    enumerator.reset();
    Bstr language(u"WQL");
    Bstr query(wql);
    if (!language.ok() || !query.ok()) return E_OUTOFMEMORY;
    ComPtr<IEnumWbemClassObject> found;
    // With these flags the call returns before the results are ready, so an error in the query may
    // show up only at the enumerator's Next. Forward-only means the results can be walked just
    // once.
    HRESULT hr = services_.get()->ExecQuery(language.get(), query.get(),
                                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                            found.out());
    if (FAILED(hr)) return hr;
    if (found.get() != nullptr) enumerator = Wrap<clComWmiEnumerator>(found);
    return hr;
  }

  WmiResult GetObject(const std::u16string& path, std::unique_ptr<clWmiObject>& object) override {
    object.reset();
    Bstr objectPath(path);
    if (!objectPath.ok()) return E_OUTOFMEMORY;
    ComPtr<IWbemClassObject> found;
    HRESULT hr = services_.get()->GetObject(objectPath.get(), 0, nullptr, found.out(), nullptr);
    if (FAILED(hr)) return hr;
    // As in SpawnInstance, a success result guarantees an object.
    if (found.get() == nullptr) return E_POINTER;
    object = Wrap<clComWmiObject>(found);
    return hr;
  }

  WmiResult ExecMethod(const std::u16string& path, const std::u16string& method, clWmiObject* inParams,
                       std::unique_ptr<clWmiObject>& outParams) override {
    outParams.reset();
    Bstr objectPath(path);
    Bstr methodName(method);
    if (!objectPath.ok() || !methodName.ok()) return E_OUTOFMEMORY;
    // The cast is unchecked: inParams must come from this layer's own objects. The pointer is only
    // lent for the call; inParams keeps its reference.
    IWbemClassObject* in = inParams != nullptr ? static_cast<clComWmiObject*>(inParams)->get() : nullptr;
    ComPtr<IWbemClassObject> out;
    ComPtr<IWbemCallResult> callResult;
    // Flags of 0 make the call synchronous, so the output object is ready on return. callResult is
    // not read; its ComPtr releases whatever the call stores there.
    HRESULT hr = services_.get()->ExecMethod(objectPath.get(), methodName.get(), 0, nullptr, in, out.out(),
                                             callResult.out());
    if (FAILED(hr)) return hr;
    // outParams stays empty when the call succeeds without giving an output object.
    if (out.get() != nullptr) outParams = Wrap<clComWmiObject>(out);
    return hr;
  }

 private:
  ComPtr<IWbemServices> services_;
};

class clComWmiPlatform : public clWmiPlatform {
 public:
  WmiResult BeginThread() override {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    // Sets COM security for the whole process, which can be done only once, hence the
    // RPC_E_TOO_LATE case below. The -1 lets COM choose the authentication services.
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                              nullptr, EOAC_NONE, nullptr);
    // Someone in this process set the security already; that one holds.
    if (hr == RPC_E_TOO_LATE) hr = S_OK;
    if (FAILED(hr)) {
      // Undoes the CoInitializeEx above, because EndThread is not called after a failed
      // BeginThread.
      CoUninitialize();
      return hr;
    }
    return S_OK;
  }

  // Balances the CoInitializeEx of BeginThread, so it must run on the same thread, after the COM
  // references used there have been released.
  void EndThread() override { CoUninitialize(); }

  WmiResult Connect(const std::u16string& namespacePath, std::unique_ptr<clWmiServices>& services) override {
    services.reset();
    Bstr resource(namespacePath);
    if (!resource.ok()) return E_OUTOFMEMORY;
    ComPtr<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIidWbemLocator,
                                  reinterpret_cast<void**>(locator.out()));
    if (FAILED(hr)) return hr;
    ComPtr<IWbemServices> connected;
    // Null user and password mean the connection is made under the thread's current identity.
    hr = locator.get()->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      connected.out());
    if (FAILED(hr)) return hr;
    if (connected.get() == nullptr) return E_POINTER;
    // Sets the security of calls through this proxy: at impersonation level WMI can act with the
    // caller's identity. On failure the connection is released on return and services stays empty.
    HRESULT blanket = CoSetProxyBlanket(connected.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                        RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(blanket)) return blanket;
    services = Wrap<clComWmiServices>(connected);
    return hr;
  }
};

}  // namespace

clWmiPlatform& SystemWmiPlatform() {
  static clComWmiPlatform platform;
  return platform;
}

}  // namespace d2
