/* The whole xrsm host ABI. */
#ifndef XRSM_XRSM_H
#define XRSM_XRSM_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"
#include "xrsm/components.h"
#include "xrsm/exports.h"
#include "xrsm/settings.h"
#include "xrsm/url_filter.h"
#include "xrsm/destination.h"
#include "xrsm/approval.h"
#include "xrsm/content_check.h"
#include "xrsm/posted_content.h"
#include "xrsm/header_rewrite.h"
#include "xrsm/download.h"
#include "xrsm/platform.h"

#endif /* XRSM_XRSM_H */
