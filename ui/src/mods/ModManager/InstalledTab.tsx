import { Loader2, Package, Plus, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { focusWhenShown, useFocusTarget } from '@/lib/focusNext';
import { useVirtualRows } from '@/lib/virtualRows';
import { fileSize } from '../format';
import { modDisplay } from '../manualMods';
import { ModIcon } from './icons';
import type { InstalledMods } from './useInstalledMods';

export function InstalledTab({ mods }: { mods: InstalledMods }) {
  const { t } = useTranslation();
  const addRef = useFocusTarget<HTMLButtonElement>('mods-add');
  return (
    <div className="h-full overflow-y-auto p-6" data-testid="mods-installed">
      <div className="mb-4 flex gap-2">
        <Button ref={addRef} onClick={() => void mods.addFromDisk()} data-testid="mods-add">
          <Plus className="size-4" /> Add Mod(s)
        </Button>
        <Button variant="outline" onClick={() => void mods.reload()}>
          <RefreshCw className="size-4" /> {t('common.refresh')}
        </Button>
      </div>
      {mods.loading ? (
        <Loader2 className="mx-auto size-6 animate-spin" />
      ) : mods.files.length === 0 ? (
        <div className="py-12 text-center">
          <Package className="mx-auto size-10 text-muted-foreground" />
          <div className="mt-3 font-medium">No Mods Installed</div>
          <div className="text-sm text-muted-foreground">Add mods from Modrinth or manually install your own .jar files.</div>
          <Button className="mt-4" onClick={() => void mods.addFromDisk()}>
            <Plus className="size-4" /> Add Mod(s)
          </Button>
        </div>
      ) : (
        <div className="space-y-6">
          {mods.custom.length > 0 && (
            <section>
              <h3 className="mb-2 text-sm font-semibold">{t('mods.customMods')}</h3>
              <CustomModList mods={mods} />
            </section>
          )}
          {mods.presetFiles.length > 0 && (
            <section>
              <h3 className="mb-2 text-sm font-semibold">{t('mods.presetMods')}</h3>
              <ul className="grid grid-cols-2 gap-2" data-testid="preset-mod-files">
                {mods.presetFiles.map((f) => (
                  <li key={f} className="truncate rounded-lg bg-cv-dark-700/60 px-3 py-2 text-xs">
                    {f}
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>
      )}
    </div>
  );
}

// A card's height and the space between two, as drawn; a modpack's hundreds of cards are drawn
// only near the view.
const CARD_PX = 66;
const CARD_GAP_PX = 8;

function CustomModList({ mods }: { mods: InstalledMods }) {
  const { t } = useTranslation();
  const { custom } = mods;
  const keyOf = useCallback((i: number) => custom[i].filename, [custom]);
  const list = useVirtualRows({ count: custom.length, keyOf, estimate: CARD_PX, gap: CARD_GAP_PX });
  return (
    <ul ref={list.listRef} className="relative" style={{ height: list.total }}>
      {list.rows.map(({ index, key, top }) => {
        const m = custom[index];
        return (
          <li
            key={key}
            ref={list.measureRef}
            data-row-key={key}
            aria-setsize={custom.length}
            aria-posinset={index + 1}
            style={{ top }}
            className="absolute inset-x-0 flex items-center gap-3 rounded-xl border bg-cv-dark-700/60 p-3"
            data-testid="custom-mod"
          >
            <ModIcon url={m.icon_url} className="size-9" />
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium" data-testid="custom-mod-name">
                {modDisplay(m).title}
              </div>
              <div className="truncate text-xs text-muted-foreground">
                {m.is_manual ? (
                  <>
                    {m.filename} {fileSize(m.file_size) && `• ${fileSize(m.file_size)}`}{' '}
                    <Badge variant="secondary" className="ml-1">
                      {t('mods.manual')}
                    </Badge>
                  </>
                ) : (
                  modDisplay(m).version
                )}
              </div>
            </div>
            <Button variant="ghost" size="icon-sm" aria-label={`Remove ${m.name}`} onClick={() => void mods.remove(m).then(() => focusWhenShown('mods-add'))}>
              <Trash2 className="size-4" />
            </Button>
          </li>
        );
      })}
    </ul>
  );
}
