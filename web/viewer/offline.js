// Keeps Babylon.js from reaching its CDN: every default asset or decoder URL is
// pointed at files shipped next to this module. The page must work with no
// network beyond its own server.
import { Tools } from '@babylonjs/core/Misc/tools.js';
import { SceneLoader } from '@babylonjs/core/Loading/sceneLoader.js';

const here = (path) => new URL(path, import.meta.url).href;

// Decoders we do not ship (Draco, KTX2, Basis) then fail locally instead of fetching.
Tools.ScriptBaseUrl = here('./vendor/');
Tools.AssetBaseUrl = here('./vendor/assets/');

// The viewer draws its own loading overlay; Babylon's default one loads a CDN logo.
SceneLoader.ShowLoadingScreen = false;

const CDN_HOSTS = /^https?:\/\/(cdn\.babylonjs\.com|assets\.babylonjs\.com|unpkg\.com|cdn\.jsdelivr\.net)\//i;
const previous = Tools.PreprocessUrl;
Tools.PreprocessUrl = (url) => {
  const u = previous ? previous(url) : url;
  return typeof u === 'string' && CDN_HOSTS.test(u) ? u.replace(CDN_HOSTS, here('./vendor/')) : u;
};

/** Where the Manifold module for CSG2 lives in the bundle. */
export const manifoldUrl = here('./vendor/manifold');
