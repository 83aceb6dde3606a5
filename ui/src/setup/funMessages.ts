// Shown one at a time while the runtime downloads; these are not translated.
export const FUN_MESSAGES = [
  'Placing the blocks...',
  'Blowing up creepers...',
  'Shooting the skeletons...',
  'Farming gunpowder...',
  'Punching trees...',
  'Mining diamonds...',
  'Feeding the wolves...',
  'Taming the cats...',
  'Brewing potions...',
  'Enchanting swords...',
  'Building a Nether portal...',
  'Dodging Endermen...',
  'Crafting a pickaxe...',
  'Smelting iron...',
  'Running from zombies...',
  'Stealing beds...',
  'Respawning the dragon...',
  'Trading with villagers...',
  'Finding emeralds...',
  'Exploring caves...',
  'Avoiding phantoms...',
  'Stacking totems...',
  'Speedrunning setup...',
  'MLG water bucket ready...',
  'No fall damage here...',
  'Lighting TNT... jk',
  'Shearing sheep...',
  'Making cake...',
  'Finding a stronghold...',
  'Activating beacons...',
] as const;

export function randomFunMessage(): string {
  return FUN_MESSAGES[Math.floor(Math.random() * FUN_MESSAGES.length)];
}
