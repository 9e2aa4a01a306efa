// The roots of the class library: reference-counted items in intrusive
// lists, and owned objects in sibling chains.
#pragma once
#include <atomic>
#include <cstdint>

namespace d2 {

class clVarnItemList;

// A reference-counted item that can sit in one intrusive list at a time.
class clVarnItem {
 public:
  clVarnItem() = default;
  clVarnItem(const clVarnItem&) = delete;
  clVarnItem& operator=(const clVarnItem&) = delete;
  virtual ~clVarnItem() = default;

  virtual bool IsClass(const char* name) const;
  virtual bool IsList() const { return false; }

  // Null-safe, as callers hand around items that may not exist.
  static void AddRef(clVarnItem* item);
  static void Release(clVarnItem* item);

  int32_t RefCount() const { return refCount_.load(); }
  clVarnItem* Previous() const { return previous_; }
  clVarnItem* Next() const { return next_; }
  clVarnItemList* OwningList() const { return list_; }

 private:
  friend class clVarnItemList;
  clVarnItem* previous_ = nullptr;
  clVarnItem* next_ = nullptr;
  clVarnItemList* list_ = nullptr;
  std::atomic<int32_t> refCount_{0};
};

// A list of items holding one reference on each.
class clVarnItemList : public clVarnItem {
 public:
  ~clVarnItemList() override;
  bool IsClass(const char* name) const override;
  bool IsList() const override { return true; }

  static void Append(clVarnItemList* list, clVarnItem* item);
  void RemoveHead();
  void RemoveTail();
  void Remove(clVarnItem* item);
  clVarnItem* PopTail();  // the caller owns one reference on the result
  void Clear();

  clVarnItem* Head() const { return head_; }
  clVarnItem* Tail() const { return tail_; }

 private:
  void Unlink(clVarnItem* item);
  clVarnItem* head_ = nullptr;
  clVarnItem* tail_ = nullptr;
};

class clVarnObjectList;

// A non-counted object with an owner and sibling links.
class clVarnObject {
 public:
  clVarnObject() = default;
  clVarnObject(const clVarnObject&) = delete;
  clVarnObject& operator=(const clVarnObject&) = delete;
  virtual ~clVarnObject() = default;

  bool IsListObject() const { return isList_ != 0; }
  clVarnObject* PreviousSibling() const { return previousSibling_; }
  clVarnObject* NextSibling() const { return nextSibling_; }
  clVarnObjectList* Owner() const { return owner_; }
  void SetOwner(clVarnObjectList* owner) { owner_ = owner; }

 protected:
  uint32_t isList_ = 0;

 private:
  friend class clVarnObjectList;
  clVarnObject* previousSibling_ = nullptr;
  clVarnObject* nextSibling_ = nullptr;
  clVarnObjectList* owner_ = nullptr;
};

// An object that keeps a chain of children and destroys those it owns.
class clVarnObjectList : public clVarnObject {
 public:
  clVarnObjectList() { isList_ = 1; }
  ~clVarnObjectList() override;

  void Append(clVarnObject* object);
  void Unlink(clVarnObject* object);
  clVarnObject* First() const { return first_; }
  virtual void DeleteOwned();

 private:
  clVarnObject* first_ = nullptr;
};

}  // namespace d2
