/*
 * Implements two kinds of intrusive linking. Counted items start at zero references, gain one when
 * a list takes them and are deleted when the last one is released. Sibling chains count nothing: a
 * chain links its children and, when destroyed, deletes those whose owner is set to that chain.
 */
#include "engine/Varnobjectutil.h"

#include <cstring>

namespace d2 {

bool clVarnItem::IsClass(const char* name) const {
  return name != nullptr && std::strcmp(name, "clVarnItem") == 0;
}

void clVarnItem::AddRef(clVarnItem* item) {
  if (item != nullptr) item->refCount_.fetch_add(1);
}

void clVarnItem::Release(clVarnItem* item) {
  if (item == nullptr) return;
  // fetch_sub returns the count before the decrement, so 1 means the last reference has just gone.
  if (item->refCount_.fetch_sub(1) == 1) delete item;
}

clVarnItemList::~clVarnItemList() { Clear(); }

bool clVarnItemList::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clVarnItemList") == 0) return true;
  return clVarnItem::IsClass(name);
}

void clVarnItemList::Append(clVarnItemList* list, clVarnItem* item) {
  if (list == nullptr || item == nullptr) return;
  // The old links are overwritten, so the item must not be in a list when it gets here.
  item->previous_ = list->tail_;
  item->next_ = nullptr;
  if (list->tail_ != nullptr)
    list->tail_->next_ = item;
  else
    list->head_ = item;
  list->tail_ = item;
  item->list_ = list;
  AddRef(item);
}

void clVarnItemList::Unlink(clVarnItem* item) {
  if (item->previous_ != nullptr)
    item->previous_->next_ = item->next_;
  else
    head_ = item->next_;
  if (item->next_ != nullptr)
    item->next_->previous_ = item->previous_;
  else
    tail_ = item->previous_;
  item->previous_ = item->next_ = nullptr;
  item->list_ = nullptr;
}

void clVarnItemList::RemoveHead() {
  if (head_ == nullptr) return;
  clVarnItem* item = head_;
  // Unlinking comes first because the release may delete the item together with the links read
  // here.
  Unlink(item);
  Release(item);
}

void clVarnItemList::RemoveTail() {
  if (tail_ == nullptr) return;
  clVarnItem* item = tail_;
  Unlink(item);
  Release(item);
}

void clVarnItemList::Remove(clVarnItem* item) {
  if (item == nullptr || item->list_ != this) return;
  Unlink(item);
  Release(item);
}

clVarnItem* clVarnItemList::PopTail() {
  clVarnItem* item = tail_;
  if (item == nullptr) return nullptr;
  // Keeps the item alive while RemoveTail drops the list's reference: a count of 1 goes to 2 and
  // back to 1, now the caller's.
  AddRef(item);
  RemoveTail();
  return item;
}

void clVarnItemList::Clear() {
  while (head_ != nullptr) RemoveHead();
}

clVarnObjectList::~clVarnObjectList() { clVarnObjectList::DeleteOwned(); }

// Links the object but leaves its owner alone; without SetOwner the chain will not delete it.
void clVarnObjectList::Append(clVarnObject* object) {
  if (object == nullptr) return;
  object->nextSibling_ = nullptr;
  if (first_ == nullptr) {
    object->previousSibling_ = nullptr;
    first_ = object;
    return;
  }
  clVarnObject* last = first_;
  while (last->nextSibling_ != nullptr) last = last->nextSibling_;
  last->nextSibling_ = object;
  object->previousSibling_ = last;
}

void clVarnObjectList::Unlink(clVarnObject* object) {
  if (object == nullptr) return;
  if (object->previousSibling_ != nullptr)
    object->previousSibling_->nextSibling_ = object->nextSibling_;
  else if (first_ == object)
    first_ = object->nextSibling_;
  if (object->nextSibling_ != nullptr) object->nextSibling_->previousSibling_ = object->previousSibling_;
  object->previousSibling_ = object->nextSibling_ = nullptr;
}

void clVarnObjectList::DeleteOwned() {
  clVarnObject* child = first_;
  first_ = nullptr;
  while (child != nullptr) {
    // Read before the delete, which frees the node holding the link. A child with another owner
    // survives, unlinked.
    clVarnObject* next = child->nextSibling_;
    child->previousSibling_ = child->nextSibling_ = nullptr;
    if (child->owner_ == this) delete child;
    child = next;
  }
}

}  // namespace d2
