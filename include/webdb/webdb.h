// Umbrella header: everything an application of webdb uses.
#pragma once

#include "webdb/platform/application.h"
#include "webdb/platform/connection.h"
#include "webdb/platform/dataset.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"
#include "webdb/platform/guid.h"
#include "webdb/platform/memtable.h"
#include "webdb/platform/object.h"
#include "webdb/platform/stream.h"
#include "webdb/platform/thread.h"
#include "webdb/platform/variant.h"
#include "webdb/db/rest_types.h"
#include "webdb/db/tdb.h"
#include "webdb/db/types.h"
