// The page as the build makes it: its own files beside the frame format
// made from the program's declaration. GLOWBEAT_PAGE names its index.html
// (the suite passes the build tree's copy); without it, the copy in a
// build/ folder of this checkout.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const pagePath = path.resolve(process.env.GLOWBEAT_PAGE || path.join(here, '../../../build/resources/index.html'));
export const pageFolder = path.dirname(pagePath);

// One of the page's classic scripts, loaded in node (those that can be).
export function pageScript(name) {
  const file = path.join(pageFolder, name);
  if (!existsSync(file)) {
    throw new Error(`no ${name} in ${pageFolder}: build the tree first, or name the built page with GLOWBEAT_PAGE`);
  }
  return createRequire(import.meta.url)(file);
}

// The frame format as the page has it, the program's numbers.
export const FrameFormat = pageScript('frame_format.js');
