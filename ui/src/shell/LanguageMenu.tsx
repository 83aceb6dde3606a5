import { Check, ChevronDown } from 'lucide-react';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { Flag } from './Flag';

export function LanguageMenu() {
  const { language, setLanguage, languages, t } = useTranslation();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        title={t('topbar.language')}
        // The name holds the shown code, so that a player who says what they see names it.
        aria-label={`${t('topbar.language')} ${language.toUpperCase()}`}
        className="flex items-center gap-1 rounded-lg px-2 py-1.5 text-xs font-semibold text-muted-foreground hover:bg-cv-dark-600 hover:text-white data-[state=open]:bg-cv-dark-600"
      >
        {language.toUpperCase()}
        <ChevronDown className="size-3" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-44">
        {languages.map((l) => (
          <DropdownMenuItem key={l.code} data-lang={l.code} onSelect={() => setLanguage(l.code)} className={cn(l.code === language && 'text-cv-orange')}>
            <Flag code={l.code} />
            <span className="flex-1">{l.name}</span>
            {l.code === language && <Check className="size-4" />}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
