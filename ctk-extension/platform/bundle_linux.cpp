// There are no bundles here: the identifier and the location where the
// extension is installed inside the Tavrin Desktop application are fixed when
// the extension is built.
#include "bundle.h"

#include "platform_build_config.h"

const NSBundle& NSBundle::mainBundle() {
  static const NSBundle* const bundle = new NSBundle(CTK_PLATFORM_EXTENSION_BUNDLE_ID, CTK_PLATFORM_EXTENSION_BUNDLE_PATH);
  return *bundle;
}
