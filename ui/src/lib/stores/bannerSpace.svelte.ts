/** The room the update banner takes over the bottom of the screen, so the screen can scroll past it. */
class BannerSpace {
  /** The banner's height in CSS pixels; 0 while it is not shown. */
  height = $state(0);
}

export const bannerSpace = new BannerSpace();

/** From the window's bottom edge to the banner's bottom edge (bottom-12). */
export const bannerBottom = 48;
