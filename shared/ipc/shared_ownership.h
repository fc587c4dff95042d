// Copies of the library's IPC objects refer to the same handles, views and buffers as the object
// they were copied from. This registry counts the extra owners of such a set of resources, keyed by
// one pointer of the set, so that only the last of the copies releases it. Objects that are never
// copied never appear here, so the common case costs nothing.
#pragma once

namespace plshared_detail {

// Records one more owner of the resources identified by `token`. A null token is ignored.
void AddOwner(const void* token);

// Gives up one ownership. True when the caller was the last owner and must release the resources;
// also true for a null token.
bool ReleaseOwner(const void* token);

}  // namespace plshared_detail
